#pragma once

// The legacy window behind the web view interface. The window exists only once
// Run has made it, so everything asked of the web view before (the bindings'
// stubs, dispatched work, evaluations) is held back and replayed in order at
// the start of the loop, after the promise polyfill the engine needs.

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "cmd/wyrelink-gui/webview/legacy/legacy.h"
#include "cmd/wyrelink-gui/webview/webview.h"

namespace wy::webview {

// Makes the legacy window from its settings: legacy::New, or a fake in tests.
using LegacyMaker =
    std::function<std::expected<std::unique_ptr<legacy::Window>, Error>(const legacy::Settings&)>;

// A web view whose window make makes in Run.
std::unique_ptr<Interface> NewWebBrowser(bool debug, LegacyMaker make);

// The script evaluated first in every legacy window: installs Promise where the
// engine has none, and adds finally and allSettled where missing.
extern const std::string_view kPromisePolyfill;

}  // namespace wy::webview
