// Engine modules the program must refuse, for the loader's tests: built
// without WY_FIXTURE_ENTRY it lacks the entry point, built with it its table
// is of another version.

#include "cmd/wyrelink-gui/webview/engine_linux.h"

#ifdef WY_FIXTURE_ENTRY
extern "C" __attribute__((visibility("default"))) const wy::webview::engine::Module*
wyrelink_gui_webview_engine() {
  static const wy::webview::engine::Module m{wy::webview::engine::kABI + 1, nullptr, nullptr, nullptr};
  return &m;
}
#else
extern "C" __attribute__((visibility("default"))) int wyrelink_gui_webview_something_else() { return 1; }
#endif
