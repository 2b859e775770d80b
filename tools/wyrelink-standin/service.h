#pragma once

// Running the stand-in as the Windows service the installer registers: when
// the service control manager starts the program, it reports its states and
// stops on the stop control; started any other way it is a console program.

#include <functional>
#include <string>

#include "base/context.h"

namespace wy::tools::standin {

// Runs body as the service when the service manager started this process
// and returns true after the service stopped; returns false at once when
// the process was not started as a service (or the platform has none).
// body runs until its context ends and returns the exit code.
bool RunAsService(const std::function<int(const Context& ctx)>& body);

}  // namespace wy::tools::standin
