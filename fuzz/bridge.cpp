// Messages from the page to the window's host functions (window.external.invoke),
// with functions bound as the window binds its own, and the reply scripts that
// go back into the page.

#include <string>
#include <vector>

#include "cmd/wyrelink-gui/webview/bridge.h"
#include "fuzz/fuzz.h"
#include "ipn/masked_prefs.h"

using namespace wy;

namespace {

// Every message comes from the window's own page: the checks here are of the
// message, not of its sender.
constexpr std::string_view kPage = "data:text/html,%3Cp%3Ewyrelink";

webview::Bridge* bridge(std::vector<std::string>& replies) {
  static webview::Bridge* b = [&replies] {
    auto* b = new webview::Bridge([&replies](std::string js) { replies.push_back(std::move(js)); });
    b->SetHome(kPage);
    using webview::Func;
    // The window's own shapes: no arguments, a flag, a text, an edit of the
    // preferences, and results of every kind the page receives.
    (void)b->Bind("appLoadUI", Func([] {}));
    (void)b->Bind("appUpdateAutostartup", Func([](bool) {}));
    (void)b->Bind("appOpenURL", Func([](std::string url) { return url; }));
    (void)b->Bind("appEditPrefs", Func([](ipn::MaskedPrefs mp) { return mp; }));
    (void)b->Bind("appNumbers", Func([](int32_t a, uint16_t b, double c) { return a + b + c; }));
    (void)b->Bind("appJSON", Func([](types::jsonx::Value j) { return j; }));
    (void)b->Bind("appMaybe", Func([](std::string s) -> std::expected<std::optional<std::string>, Error> {
                    if (s.empty()) return std::unexpected(Error::New("empty <text> & more"));
                    if (s == "null") return std::nullopt;
                    return s;
                  }));
    return b;
  }();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<std::string> replies;
  replies.clear();
  bridge(replies)->Handle(fuzz::Text(data, size), kPage);
  fuzz::Check(replies.size() <= 1, "one message got more than one reply");
  for (const std::string& js : replies) {
    // Text from the page or from a function goes into a script only escaped.
    fuzz::Check(js.find_first_of("<>&") == std::string::npos, "a reply script holds <, > or &", js);
    fuzz::Check(js.find("\xe2\x80\xa8") == std::string::npos && js.find("\xe2\x80\xa9") == std::string::npos,
                "a reply script holds U+2028 or U+2029", js);
    fuzz::Check(js.rfind("window._rpc[", 0) == 0, "a reply script of another form", js);
  }
  return 0;
}
