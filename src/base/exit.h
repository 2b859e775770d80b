#pragma once

// Ending the process on purpose. Tasks may still be running, so static
// destructors must not run (std::_Exit on Linux, TerminateProcess on
// Windows); what is buffered in the log is flushed first.

#include <functional>

namespace wy {

// Registers a function that Exit calls, in registration order, before the
// process ends (for example a log flush).
void AtExit(std::function<void()> fn);

// Runs the AtExit functions, flushes the standard streams and ends the
// process with code.
[[noreturn]] void Exit(int code);

namespace detail {
// Ends the process at once with code: no destructors, no library clean-up.
[[noreturn]] void EndProcess(int code);
}  // namespace detail

}  // namespace wy
