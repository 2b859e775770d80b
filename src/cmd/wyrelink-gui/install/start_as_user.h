#pragma once

// Starting the GUI for the user at the desktop from an elevated installer:
// with the desktop shell's token (way 1), else by handing the program to the
// shell program explorer.exe (way 2).

#include <string>
#include <vector>

#include "base/error.h"

namespace wy::gui::install {

// The command line of args, each quoted the way CommandLineToArgvW splits it
// back, joined by blanks.
std::string makeCmdLine(const std::vector<std::string>& args);

// Way 1, falling back to way 2 on any failure; the error is way 2's.
Error startProcessAsCurrentUser(const std::string& path, const std::string& dir,
                                const std::vector<std::string>& args);

// Way 2: explorer.exe with path and args, in dir; does not wait.
Error startProcessFromExplorer(const std::string& path, const std::string& dir,
                               const std::vector<std::string>& args);

}  // namespace wy::gui::install
