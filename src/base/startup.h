#pragma once

// Process preparation a desktop program does first, whichever way it was
// started. One implementation per platform (startup_linux.cpp,
// startup_windows.cpp); where the platform needs none, these do nothing.

#include "base/error.h"

namespace wy {

// Marks the process as aware of screen scaling; the error names the failure.
Error SetDPIAware();
// Makes the standard streams work whichever way the process was started. A
// failure is logged and start-up goes on.
void FixConsole();

}  // namespace wy
