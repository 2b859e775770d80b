#include <windows.h>

#include <shellapi.h>

#include "base/win_strings.h"
#include "cmd/wyrelink-gui/entry/process_args.h"

namespace wy::gui {

std::vector<std::string> processArgs(int, char**) {
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 1; w && i < n; ++i) {
    args.push_back(WideToUtf8(w[i]));
  }
  if (w) LocalFree(w);
  return args;
}

}  // namespace wy::gui
