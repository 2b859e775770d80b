#include <algorithm>
#include <cctype>

#include "tests/integration/modules.h"

namespace wy::testing {

std::vector<std::string> WebEngineModules(const std::vector<std::string>& modules) {
  // By file name, any case (Windows names are not case-sensitive).
  static const char* const kEngines[] = {
      "webkit2gtk", "javascriptcoregtk", "gstreamer", "webview2loader", "mshtml", "ieframe"};
  std::vector<std::string> found;
  for (const auto& path : modules) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* e : kEngines) {
      if (name.find(e) != std::string::npos) {
        found.push_back(path);
        break;
      }
    }
  }
  return found;
}

}  // namespace wy::testing
