#include "base/exit.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace wy {
namespace {

std::mutex& exitMu() {
  static std::mutex mu;
  return mu;
}

std::vector<std::function<void()>>& exitFns() {
  static std::vector<std::function<void()>> fns;
  return fns;
}

}  // namespace

void AtExit(std::function<void()> fn) {
  std::lock_guard lock(exitMu());
  exitFns().push_back(std::move(fn));
}

void Exit(int code) {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(exitMu());
    fns.swap(exitFns());
  }
  for (auto& fn : fns) fn();
  std::fflush(stdout);
  std::fflush(stderr);
  detail::EndProcess(code);
}

}  // namespace wy
