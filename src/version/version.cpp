#include "version/version.h"

#include <string_view>

#include "base/strings.h"
#include "paths/paths.h"

namespace wy::version {
namespace {

// The last element of a path, with either separator.
std::string_view baseName(std::string_view p) {
  size_t i = p.find_last_of("/\\");
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

std::string exeStem(std::string_view exePath) {
  std::string name = ToLower(baseName(exePath));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

Texts textsFor(const BuildInfo& b) {
  std::string release = b.release;
  if (!b.haveRecord) return {release + "-ERR-BuildInfo", release + "-ERR-BuildInfo"};
  std::string_view rev = b.revision;
  if (b.fixed) {
    std::string shortText = release + "-" + b.count;
    return {shortText, shortText + "-" + b.tag + std::string(rev.substr(0, 9))};
  }
  std::string shortText = release + "-dev" + b.commitDate;
  std::string longText = shortText + "-" + b.tag + std::string(rev.substr(0, 9));
  if (b.dirty) longText += "-dirty";
  return {shortText, longText};
}

std::string cmdNameFor(const BuildInfo& b, const std::string* exePath) {
  std::string_view recorded = b.haveRecord ? baseName(b.mainPath) : std::string_view{};
  if (!recorded.empty()) {
    // A build recorded under an older name yields to the executable's own name.
    if (recorded.starts_with("wg") && exePath && exeStem(*exePath) == kGUIName) return std::string(kGUIName);
    return std::string(recorded);
  }
  if (!exePath) return "cmd";
  return exeStem(*exePath);
}

bool isWindowsGUIPath(std::string_view exePath) {
  std::string name = ToLower(baseName(exePath));
  return name == kGUIName || name == std::string(kGUIName) + ".exe";
}

const std::string& Long() {
  static const std::string s = textsFor(Build()).longText;
  return s;
}

const std::string& Short() {
  static const std::string s = textsFor(Build()).shortText;
  return s;
}

const std::string& CmdName() {
  static const std::string name = [] {
    auto exe = paths::Executable();
    return cmdNameFor(Build(), exe ? &*exe : nullptr);
  }();
  return name;
}

bool IsWindowsGUI() {
  static const bool gui = [] {
    auto exe = paths::Executable();
    return exe && isWindowsGUIPath(*exe);
  }();
  return gui;
}

}  // namespace wy::version
