#include <windows.h>

#include <cstdlib>

#include "base/exit.h"

namespace wy::detail {

// _Exit ends in ExitProcess, which still detaches every library while the
// other threads are being ended. Under Wine those threads die
// asynchronously, so a library's clean-up can meet a thread still inside it
// (a crash after a complete, flushed run), and Wine then runs the host's own
// exit handlers on a timer that kills slow exits. Terminating the process
// ends it at once on Windows and under Wine alike.
void EndProcess(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // not reached
}

}  // namespace wy::detail
