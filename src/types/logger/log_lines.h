#pragma once

// Test helper: a log function that keeps each line, formatted, for any
// number of tasks.

#include <mutex>
#include <string>
#include <vector>

#include "types/logger/logger.h"

namespace wy::types::logger::testing {

class logLines {
 public:
  Logf logf() {
    return Logf([this](std::string_view f, std::span<const FmtArg> a) {
      std::lock_guard lock(mu_);
      lines_.push_back(Vsprintf(f, a));
    });
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace wy::types::logger::testing
