#pragma once

// For a whole test program: XDG_RUNTIME_DIR names a folder of its own, so the
// control channels (socket files on Linux) that its tests make go with it.
// Register with ::testing::AddGlobalTestEnvironment(new PrivateRuntimeDir).

#include <gtest/gtest.h>

#include <optional>

#include "base/os.h"
#include "base/testing/temp_dir.h"

namespace wy::testing {

class PrivateRuntimeDir : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_.emplace();
    EXPECT_FALSE(Setenv("XDG_RUNTIME_DIR", dir_->path()));
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::optional<TempDir> dir_;
};

}  // namespace wy::testing
