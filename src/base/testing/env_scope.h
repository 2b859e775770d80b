#pragma once

// Sets environment variables for one test case and puts the old values back
// afterwards (nullopt removes a variable).

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/os.h"

namespace wy::testing {

class EnvScope {
 public:
  EnvScope(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      saved_.emplace_back(name, Getenv(name));
      EXPECT_FALSE(Setenv(name, value));
    }
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved_) (void)Setenv(name, value);
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace wy::testing
