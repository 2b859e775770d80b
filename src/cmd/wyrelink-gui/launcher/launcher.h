#pragma once

// The autostart entry that starts the tray program at logon: the current
// user's Run value "Wyrelink-gui" on Windows, an XDG autostart desktop entry
// on Linux. Its text is the executable's path in double quotes and " -startup".

#include <expected>
#include <string>

#include "base/error.h"

namespace wy::gui::launcher {

// true writes the entry, false removes it (removing a missing entry gives the
// system's not-found error).
Error CreateLaunchFile(bool enable);

// Whether the entry exists and holds exactly the text CreateLaunchFile would
// write now; false on any error.
bool HasLaunched();

namespace detail {
// "\"<exe>\" -startup", or the error of finding the executable's path (kept
// from the first call).
std::expected<std::string, Error> launchCommand();
// Where the entry lives, read and written by the platform.
Error writeEntry(const std::string& command);
Error removeEntry();
std::expected<std::string, Error> readEntry();
}  // namespace detail

}  // namespace wy::gui::launcher
