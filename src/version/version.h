#pragma once

// Facts about this program: its command name and version texts.

#include <string>
#include <string_view>

namespace wy::version {

// What the build recorded about itself (generated at configure time).
struct BuildInfo {
  const char* release;     // release number, e.g. "0.1.0"
  bool haveRecord;         // false when the build knew nothing of its sources
  bool fixed;              // the build fixes the release form of the texts
  const char* count;       // number of commits
  const char* revision;    // full hexadecimal source revision
  const char* commitDate;  // the revision's commit date as YYYYMMDD
  bool dirty;              // the source tree had changes
  const char* tag;         // one-letter tag of development texts
  const char* mainPath;    // the main program's path; its last element is the command name
};
const BuildInfo& Build();

}  // namespace wy::version

namespace wy::version {

// The long version text, "<release>-<count>-<tag><revision>" when the build
// fixes it, used in logs and as the daemon protocol's version.
const std::string& Long();
// The short version text shown to the user.
const std::string& Short();

// The program's own name, as its executable, its per-user folders and its
// requests are named.
inline constexpr std::string_view kGUIName = "wyrelink-gui";

// The program's command name: kGUIName for this program.
const std::string& CmdName();

// Whether the running executable is the GUI program ("wyrelink-gui.exe" or
// "wyrelink-gui", in any letter case).
bool IsWindowsGUI();

// How the texts are derived, for tests.
struct Texts {
  std::string shortText;
  std::string longText;
};
Texts textsFor(const BuildInfo& b);
// exePath: the running executable's path, nullptr when unknown.
std::string cmdNameFor(const BuildInfo& b, const std::string* exePath);
bool isWindowsGUIPath(std::string_view exePath);

}  // namespace wy::version
