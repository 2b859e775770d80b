#pragma once

#include <string>
#include <vector>

namespace wy::gui {

// The arguments after the program name, in UTF-8 (on Windows read from the
// wide command line, since argv is in the ANSI code page there).
std::vector<std::string> processArgs(int argc, char** argv);

}  // namespace wy::gui
