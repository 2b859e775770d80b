#include <windows.h>

#include <mutex>
#include <vector>

#include "base/signal.h"

namespace wy {
namespace {

std::mutex mu;
std::vector<Chan<int>> routes;

BOOL WINAPI onConsoleEvent(DWORD event) {
  int sig = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? 2 : 15;
  std::lock_guard l(mu);
  for (auto& ch : routes) ch.TrySend(sig);
  // Handled: the process ends through the application's own exit path. For
  // close, log-off and shut-down Windows ends it anyway once this returns.
  return TRUE;
}

}  // namespace

void NotifySignals(Chan<int> ch) {
  static std::once_flag once;
  {
    std::lock_guard l(mu);
    routes.push_back(std::move(ch));
  }
  std::call_once(once, [] { SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

}  // namespace wy
