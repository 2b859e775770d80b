// The WebKitGTK web view for real, on a virtual display (xvfb-run): a page
// calls the host's functions and the host calls into the page; every outcome
// comes back to the host through a bound function.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "cmd/wyrelink-gui/lib/renderer/webview/view.h"
#include "cmd/wyrelink-gui/lib/renderer/webview/webview.h"

namespace wy::webview {
namespace {

std::string dataURL(std::string_view html) {
  std::string out = "data:text/html,";
  for (unsigned char c : html) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string residentMemory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return line;
  }
  return "VmRSS: unknown";
}

// The stubs must exist before the page's own script runs: it calls them at once.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>t</title></head>
<body><p>织岚智能组网</p><script>
window.fromHost = function(a, b) { report('calljs', [a, b]); };
hostValue().then(function(v) { report('value', v); });
hostFail().then(function(v) { report('fail', 'resolved'); }, function(e) { report('fail', String(e)); });
report('ready', null);
</script></body></html>)";

TEST(WebViewDisplayTest, PageAndHostCallEachOther) {
  ASSERT_TRUE(getenv("DISPLAY")) << "run under xvfb-run";
  auto made = New(false);
  ASSERT_TRUE(made) << made.error().Message();
  WebView view(std::move(*made));

  std::map<std::string, nlohmann::json> got;
  ASSERT_FALSE(view.Bind("hostValue", Func([] {
                           return nlohmann::json{{"answer", 42}, {"text", "织岚</p>"}};
                         })));
  ASSERT_FALSE(view.Bind("hostFail", Func([]() -> Error { return Error::New("host says \"no\""); })));
  ASSERT_FALSE(view.Bind("report", Func([&](std::string key, nlohmann::json value) {
                           got[key] = value;
                           if (key == "ready") {
                             view.CallJs("fromHost", 1, std::string("text"));
                             view.InjectCSS("body { margin-left: 37px; }");
                             // Dispatched after the style sheet, so it sees it.
                             view.Dispatch([&] {
                               view.Eval("report('css', getComputedStyle(document.body).marginLeft)");
                             });
                           }
                           if (got.size() == 5) {
                             std::printf("window process after load: %s\n", residentMemory().c_str());
                             view.Terminate();
                           }
                         })));
  view.SetSize(620, 640, Hint::kNone);
  view.SetTitle("织岚智能组网");
  view.Navigate(dataURL(kPage));
  SetFocus(view);
  EXPECT_FALSE(view.Run());

  EXPECT_EQ(got["value"], (nlohmann::json{{"answer", 42}, {"text", "织岚</p>"}}));
  EXPECT_EQ(got["fail"], "host says \"no\"");
  EXPECT_EQ(got["calljs"], (nlohmann::json{1, "text"}));
  EXPECT_EQ(got["css"], "37px");
}

}  // namespace
}  // namespace wy::webview
