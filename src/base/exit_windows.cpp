#include <windows.h>

#include <cstdlib>

namespace wy::detail {

// Not ExitProcess (what _Exit calls): that kills the other threads wherever
// they are and then runs every DLL's detach code, which may wait on a lock a
// killed thread held. Under Wine 6 of 430 runs of the log catcher's tests
// were killed half a second after they had finished (status 137 to the
// Linux parent); with TerminateProcess none of 860 was. Files and sockets
// close with the process either way, and our own clean-up has run by now.
[[noreturn]] void endProcess(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // not reached: the call ends the calling thread too
}

}  // namespace wy::detail
