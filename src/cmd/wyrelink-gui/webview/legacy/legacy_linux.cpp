#include "cmd/wyrelink-gui/webview/legacy/legacy.h"

namespace wy::webview::legacy {

std::expected<std::unique_ptr<Window>, Error> New(const Settings&) {
  return std::unexpected(Error::New("the legacy embedded-browser window exists only on Windows"));
}

}  // namespace wy::webview::legacy
