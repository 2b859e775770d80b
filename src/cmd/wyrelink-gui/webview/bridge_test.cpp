#include "cmd/wyrelink-gui/webview/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "base/testing/log_capture.h"
#include "cmd/wyrelink-gui/webview/view.h"
#include "ipn/masked_prefs.h"

namespace wy::webview {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A backend without an engine: the page's calls come in through Invoke, the
// scripts the host evaluates are recorded, and dispatched work waits for
// RunDispatched as it would wait for the UI thread's loop.
constexpr std::string_view kHome = "http://127.0.0.1:8080/index.html";

class FakeWebView : public Interface {
 public:
  FakeWebView() : bridge_([this](std::string js) { Dispatch([this, js] { Eval(js); }); }) {
    bridge_.SetHome(kHome);
  }

  Error Bind(std::string_view name, Binding fn) override {
    auto stub = bridge_.Bind(name, std::move(fn));
    if (!stub) return stub.error();
    stubs.push_back(*stub);
    return {};
  }
  void Destroy() override {}
  void Dispatch(std::function<void()> fn) override { queued_.push_back(std::move(fn)); }
  void Eval(std::string_view js) override { evaluated.emplace_back(js); }
  void Init(std::string_view) override {}
  void Navigate(std::string_view url) override { bridge_.SetHome(url); }
  void SetOpener(std::function<void(std::string_view)> open) override { bridge_.SetOpener(std::move(open)); }
  Error Run() override { return {}; }
  void SetSize(int, int, Hint) override {}
  void SetTitle(std::string_view) override {}
  void Terminate() override {}
  void* Window() override { return nullptr; }

  bool Invoke(std::string_view message, std::string_view from = kHome) {
    return bridge_.Handle(message, from);
  }
  Bridge& bridge() { return bridge_; }
  void RunDispatched() {
    while (!queued_.empty()) {
      auto fn = std::move(queued_.front());
      queued_.pop_front();
      fn();
    }
  }

  std::vector<std::string> stubs;
  std::vector<std::string> evaluated;

 private:
  Bridge bridge_;
  std::deque<std::function<void()>> queued_;
};

// The host functions every call case sees.
void bindAll(Interface& w) {
  ASSERT_FALSE(w.Bind("sum", Func([](int a, int b) { return a + b; })));
  ASSERT_FALSE(w.Bind("fail", Func([]() -> Error { return Error::New("bad <thing>"); })));
  ASSERT_FALSE(w.Bind("ok", Func([]() -> Error { return {}; })));
  ASSERT_FALSE(w.Bind("none", Func([](std::string) {})));
  ASSERT_FALSE(w.Bind("pair", Func([](bool b) -> std::expected<std::string, Error> {
                        if (b) return "yes";
                        return std::unexpected(Error::New("no"));
                      })));
  ASSERT_FALSE(w.Bind("echo", Func([](types::jsonx::Value j) { return j; })));
  ASSERT_FALSE(w.Bind("prefs", Func([](ipn::MaskedPrefs m) { return m.Pretty(); })));
  ASSERT_FALSE(w.Bind("maybe", Func([]() { return std::optional<double>(); })));
  ASSERT_FALSE(w.Bind("nan", Func([]() { return std::nan(""); })));
  ASSERT_FALSE(w.Bind("raw", Binding{0, false, [](const std::vector<std::string>&) {
                                       return std::expected<std::string, Error>("not json");
                                     }}));
  ASSERT_FALSE(w.Bind("rest", Binding{1, true, [](const std::vector<std::string>& args) {
                                        return std::expected<std::string, Error>(std::to_string(args.size()));
                                      }}));
}

struct CallCase {
  const char* name;
  const char* message;
  const char* want;     // the one reply script
  bool prefix = false;  // want is only the reply's beginning
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.message; }

class BridgeCallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(BridgeCallTest, Reply) {
  const CallCase& c = GetParam();
  FakeWebView w;
  bindAll(w);
  w.Invoke(c.message);
  // The reply waits for the UI thread, so the promise settles after the call.
  EXPECT_THAT(w.evaluated, IsEmpty());
  w.RunDispatched();
  ASSERT_EQ(w.evaluated.size(), 1u);
  if (c.prefix) {
    EXPECT_THAT(w.evaluated[0], StartsWith(c.want));
  } else {
    EXPECT_EQ(w.evaluated[0], c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BridgeCallTest,
    ::testing::Values(
        CallCase{"Unbound", R"({"id":1,"method":"nope","params":[1]})",
                 "window._rpc[1].resolve(null); window._rpc[1] = undefined"},
        CallCase{"Value", R"({"id":2,"method":"sum","params":[2,40]})",
                 "window._rpc[2].resolve(42); window._rpc[2] = undefined"},
        CallCase{"TooMany", R"({"id":3,"method":"sum","params":[1,2,3]})",
                 R"(window._rpc[3].reject("function arguments mismatch"); window._rpc[3] = undefined)"},
        CallCase{"TooFew", R"({"id":4,"method":"sum","params":[1]})",
                 R"(window._rpc[4].reject("function arguments mismatch"); window._rpc[4] = undefined)"},
        CallCase{"ErrorOnlySucceeds", R"({"id":5,"method":"ok","params":[]})",
                 "window._rpc[5].resolve(null); window._rpc[5] = undefined"},
        CallCase{"ErrorOnlyFails", R"({"id":12,"method":"fail","params":[]})",
                 R"(window._rpc[12].reject("bad \u003cthing\u003e"); window._rpc[12] = undefined)"},
        CallCase{"NoResult", R"({"id":6,"method":"none","params":["x"]})",
                 "window._rpc[6].resolve(null); window._rpc[6] = undefined"},
        CallCase{"ValueAndNoError", R"({"id":7,"method":"pair","params":[true]})",
                 R"(window._rpc[7].resolve("yes"); window._rpc[7] = undefined)"},
        CallCase{"ValueAndError", R"({"id":8,"method":"pair","params":[false]})",
                 R"(window._rpc[8].reject("no"); window._rpc[8] = undefined)"},
        CallCase{"WrongArgumentType", R"({"id":9,"method":"sum","params":["1",2]})", "window._rpc[9].reject(",
                 true},
        CallCase{"ArgumentOutOfRange", R"({"id":10,"method":"sum","params":[4294967296,2]})",
                 "window._rpc[10].reject(", true},
        CallCase{"FractionForInteger", R"({"id":11,"method":"sum","params":[1.5,2]})",
                 "window._rpc[11].reject(", true},
        CallCase{
            "ResultEscapedForScript", R"({"id":13,"method":"echo","params":[{"s":"</script>&\u2028"}]})",
            R"(window._rpc[13].resolve({"s":"\u003c/script\u003e\u0026\u2028"}); window._rpc[13] = undefined)"},
        CallCase{"RecordArgument",
                 R"({"id":14,"method":"prefs","params":[{"WantRunning":true,"WantRunningSet":true}]})",
                 R"(window._rpc[14].resolve("MaskedPrefs{WantRunning=true}"); window._rpc[14] = undefined)"},
        CallCase{"EmptyOptional", R"({"id":15,"method":"maybe","params":[]})",
                 "window._rpc[15].resolve(null); window._rpc[15] = undefined"},
        CallCase{"UnencodableResult", R"({"id":16,"method":"nan","params":[]})",
                 R"(window._rpc[16].reject("json: unsupported value: NaN"); window._rpc[16] = undefined)"},
        CallCase{"ResultNotJSON", R"({"id":17,"method":"raw","params":[]})", "window._rpc[17].reject(", true},
        CallCase{"VariadicTooFew", R"({"id":18,"method":"rest","params":[]})",
                 R"(window._rpc[18].reject("function arguments mismatch"); window._rpc[18] = undefined)"},
        CallCase{"VariadicExtra", R"({"id":19,"method":"rest","params":[1,"a",null]})",
                 "window._rpc[19].resolve(3); window._rpc[19] = undefined"},
        CallCase{"KeysAnyCase", R"({"ID":20,"Method":"sum","Params":[1,1]})",
                 "window._rpc[20].resolve(2); window._rpc[20] = undefined"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeTest, InvalidMessagesAreLoggedAndUnanswered) {
  for (const char* message : {"not json", R"({"id":"x","method":"sum"})", R"([1,2])", R"({"id":1} trailing)",
                              R"({"id":1,"method":"sum","params":[1,)"}) {
    SCOPED_TRACE(message);
    testing::LogCapture log;
    FakeWebView w;
    bindAll(w);
    w.Invoke(message);
    w.RunDispatched();
    EXPECT_THAT(w.evaluated, IsEmpty());
    EXPECT_THAT(log.text(), HasSubstr("invalid RPC message: "));
  }
}

// The refusal lines of a log, from "webview:" on.
std::vector<std::string> refusals(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = text.find("webview: refused"); at != std::string::npos;
       at = text.find("webview: refused", at + 1)) {
    out.push_back(text.substr(at, text.find('\n', at) - at));
  }
  return out;
}

struct OriginCase {
  std::string_view url;
  std::string_view want;
};

TEST(OriginTest, WebAddressesByHostAndPortOthersByTheirWholeText) {
  const OriginCase cases[] = {
      {"http://127.0.0.1:8080/index.html?x=1#top", "http://127.0.0.1:8080"},
      {"HTTP://LocalHost:8080", "http://localhost:8080"},
      {"http://example.com:80/a", "http://example.com"},
      {"https://example.com:443/", "https://example.com"},
      {"https://example.com:0443/", "https://example.com"},
      {"http://example.com:443/", "http://example.com:443"},
      {"https://user:pass@example.com/", "https://example.com"},
      {"https://evil.example@127.0.0.1:9/", "https://127.0.0.1:9"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://example.com\\evil.example/", "http://example.com"},
      {"app://wyrelink/index.html", "app://wyrelink"},
      {"http://example.com:/", "http://example.com"},
      // Nothing a browser would take as a port: matches nothing.
      {"http://example.com:8x/", ""},
      {"http://example.com:123456/", ""},
      {"http://[::1/", ""},
      {"http://[::1]x/", ""},
      // No host, or no hierarchy: the document is its own origin.
      {"data:text/html,%3Cp%3Ehi#frag", "data:text/html,<p>hi"},
      {"data:text/html,%3cp%3E%zz%4", "data:text/html,<p>%zz%4"},
      {"DATA:text/html,x", "data:text/html,x"},
      {"about:blank", "about:blank"},
      {"file:///home/u/page.html#x", "file:///home/u/page.html"},
      {"file://server/share/page.html", "file://server/share/page.html"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"index.html", "index.html"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Origin(c.url), c.want) << c.url;
}

struct SameOriginCase {
  std::string_view home;
  std::string_view url;
  bool same;
};

TEST(OriginTest, SameOriginNeedsAHome) {
  const SameOriginCase cases[] = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/other/page?q#f", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"http://127.0.0.1:8080/", "http://localhost:8080/", false},
      {"http://127.0.0.1:8080/", "https://127.0.0.1:8080/", false},
      {"data:text/html,%3Cp%3Ehi", "data:text/html,%3Cp%3Ehi#top", true},
      {"data:text/html,%3Cp%3Ehi", "data:text/html,%3Cp%3Eho", false},
      // The same page as an engine may write its address back.
      {"data:text/html,%3Cp%20a=%27b%27%3Ehi", "data:text/html,%3cp%20a='b'%3Ehi", true},
      {"about:blank", "about:blank", true},
      {"file:///a.html", "file:///b.html", false},
      {"", "", false},
      {"http://example.com:8x/", "http://example.com:8y/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameOrigin(c.home, c.url), c.same) << c.home << " " << c.url;
}

TEST(BridgeTest, OnlyTheHomeOriginIsAnsweredAndRefusalsAreLoggedOnce) {
  testing::LogCapture log;
  FakeWebView w;
  bool called = false;
  ASSERT_FALSE(w.Bind("appLogout", Func([&](bool) { called = true; })));
  const std::string_view call = R"({"id":1,"method":"appLogout","params":[true]})";
  EXPECT_FALSE(w.Invoke(call, "http://127.0.0.1:9999/evil.html"));
  EXPECT_FALSE(w.Invoke(call, "http://127.0.0.1:9999/other.html"));
  EXPECT_FALSE(w.Invoke(call, ""));
  w.RunDispatched();
  EXPECT_FALSE(called);
  EXPECT_THAT(w.evaluated, IsEmpty());  // nothing is said to a foreign page
  EXPECT_THAT(refusals(log.text()), ElementsAre("webview: refused a call from http://127.0.0.1:9999",
                                                "webview: refused a call from "));

  EXPECT_TRUE(w.Invoke(call, "http://127.0.0.1:8080/settings#x"));
  EXPECT_TRUE(called);

  // The host's own Navigate moves the home.
  w.Navigate("data:text/html,%3Cp%3Ehi");
  called = false;
  EXPECT_FALSE(w.Invoke(call));
  EXPECT_TRUE(w.Invoke(call, "data:text/html,%3Cp%3Ehi"));
  EXPECT_TRUE(called);
}

TEST(BridgeTest, AWindowWithoutAHomeAnswersNobody) {
  Bridge b([](std::string) {});
  EXPECT_FALSE(b.Handle(R"({"id":1,"method":"x","params":[]})", ""));
  EXPECT_FALSE(b.Handle(R"({"id":1,"method":"x","params":[]})", "about:blank"));
  EXPECT_FALSE(b.AllowNavigation("about:blank", false));
}

TEST(BridgeTest, TheWindowStaysHomeAndClickedAddressesGoToTheOpener) {
  testing::LogCapture log;
  FakeWebView w;
  std::vector<std::string> opened;
  w.SetOpener([&](std::string_view url) { opened.emplace_back(url); });
  Bridge& b = w.bridge();
  struct Case {
    std::string_view url;
    bool user;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8080/", false, true},   {"http://127.0.0.1:8080/other?x", true, true},
      {"https://example.com/docs", true, false}, {"http://127.0.0.1:9999/", false, false},
      {"file:///etc/passwd", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(b.AllowNavigation(c.url, c.user), c.allowed) << c.url;
  b.RefuseNewWindow("https://example.com/new", true);
  b.RefuseNewWindow("http://127.0.0.1:8080/same-origin-too", true);
  b.RefuseNewWindow("https://example.com/popup", false);
  // Whatever the user clicked goes to the opener, which checks what it opens.
  EXPECT_THAT(opened, ElementsAre("https://example.com/docs", "file:///etc/passwd", "https://example.com/new",
                                  "http://127.0.0.1:8080/same-origin-too"));
  EXPECT_THAT(refusals(log.text()),
              ElementsAre("webview: refused to show https://example.com in the window",
                          "webview: refused to show http://127.0.0.1:9999 in the window",
                          "webview: refused to show file:///etc/passwd in the window",
                          "webview: refused a new window for https://example.com",
                          "webview: refused a new window for http://127.0.0.1:8080",
                          "webview: refused a new window for https://example.com"));
}

TEST(BridgeTest, BindingAgainReplacesTheFunction) {
  FakeWebView w;
  ASSERT_FALSE(w.Bind("f", Func([] { return 1; })));
  ASSERT_FALSE(w.Bind("f", Func([] { return 2; })));
  w.Invoke(R"({"id":1,"method":"f","params":[]})");
  w.RunDispatched();
  EXPECT_THAT(w.evaluated, ElementsAre("window._rpc[1].resolve(2); window._rpc[1] = undefined"));
}

TEST(BridgeTest, OnlyFunctionsCanBeBound) {
  FakeWebView w;
  EXPECT_EQ(w.Bind("f", Binding{}).Message(), "only functions can be bound");
}

TEST(BridgeTest, StubDefinesTheNameAsItsJSONString) {
  FakeWebView w;
  ASSERT_FALSE(w.Bind("a\"</b", Func([] {})));
  ASSERT_EQ(w.stubs.size(), 1u);
  EXPECT_THAT(w.stubs[0], StartsWith(R"((function() { var name = "a\"\u003c/b";)"));
  EXPECT_THAT(w.stubs[0], HasSubstr("window.external.invoke(JSON.stringify({id: seq, method: name, params:"));
}

TEST(WebViewTest, CallJsWritesOneCallWithJSONArguments) {
  struct Case {
    std::function<void(WebView&)> call;
    const char* want;
  };
  const Case cases[] = {
      {[](WebView& v) { v.CallJs("fn", 1, std::string("text")); }, R"(fn(1,"text");)"},
      {[](WebView& v) { v.CallJs("fn"); }, "fn();"},
      {[](WebView& v) {
         v.CallJs("cb", types::jsonx::Value::Object{{"a", "<&>\u2029"}});
       },
       R"(cb({"a":"\u003c\u0026\u003e\u2029"});)"},
      // Arguments that cannot be written as JSON are left out.
      {[](WebView& v) { v.CallJs("fn", std::nan(""), 2); }, "fn(2);"},
      {[](WebView& v) { v.CallJs("fn", 1, types::jsonx::Value("\xff")); }, "fn(1);"},
  };
  for (const auto& c : cases) {
    auto fake = std::make_unique<FakeWebView>();
    FakeWebView* f = fake.get();
    WebView view(std::move(fake));
    c.call(view);
    EXPECT_THAT(f->evaluated, IsEmpty());  // dispatched, as from any thread
    f->RunDispatched();
    EXPECT_THAT(f->evaluated, ElementsAre(c.want));
  }
}

TEST(WebViewTest, InjectCSSPassesTheSheetAsAJSONString) {
  auto fake = std::make_unique<FakeWebView>();
  FakeWebView* f = fake.get();
  WebView view(std::move(fake));
  view.InjectCSS("a > b { content: \"</style>\" }");
  f->RunDispatched();
  ASSERT_EQ(f->evaluated.size(), 1u);
  EXPECT_THAT(f->evaluated[0], HasSubstr("document.createElement('style')"));
  EXPECT_THAT(f->evaluated[0], HasSubstr(R"(})("a \u003e b { content: \"\u003c/style\u003e\" }"))"));
}

}  // namespace
}  // namespace wy::webview
