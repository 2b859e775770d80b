#pragma once

// The program's entry: chooses the role by the first argument, prepares what
// all roles share and, in the tray role, keeps one tray process per user.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace wy::gui {

// A command of the command table; takes the arguments after the first.
using CommandFn = std::function<Error(const std::vector<std::string>& args)>;

// "/install", "/uninstall" and "/gui"; a row without a function fails with
// "%s not available on %v".
const std::map<std::string, CommandFn>& commandTable();

// Runs the program with its arguments (without the program name). Returns
// the exit status; the tray role usually ends the process itself.
int Main(const std::vector<std::string>& args);

}  // namespace wy::gui
