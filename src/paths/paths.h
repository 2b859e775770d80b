#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::paths {

// The running executable's absolute, cleaned path (UTF-8).
std::expected<std::string, Error> Executable();

// The folder for temporary files.
std::string TempDir();

// The user's roaming application-data folder (Windows: %AppData%; Linux:
// $XDG_CONFIG_HOME when absolute, else ~/.config).
std::expected<std::string, Error> RoamingAppData();

// The machine-wide and the per-user local data folders, empty when unknown.
// Windows: %ProgramData% and %LocalAppData%. Linux has no such pair; the
// closest are the XDG data and state folders ($XDG_DATA_HOME, else
// ~/.local/share; $XDG_STATE_HOME, else ~/.local/state).
std::string ProgramData();
std::string LocalAppData();

// The name of the program's per-user configuration folder.
inline constexpr std::string_view kConfigDirName = "WyrelinkGUI";
// The program's per-user configuration folder: kConfigDirName in
// RoamingAppData(). It may not exist yet.
std::expected<std::string, Error> ConfigDir();

}  // namespace wy::paths
