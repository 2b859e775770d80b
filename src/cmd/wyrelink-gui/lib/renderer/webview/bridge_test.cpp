#include "cmd/wyrelink-gui/lib/renderer/webview/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "base/testing/log_capture.h"
#include "cmd/wyrelink-gui/lib/renderer/webview/view.h"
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
class FakeWebView : public Interface {
 public:
  FakeWebView() : bridge_([this](std::string js) { Dispatch([this, js] { Eval(js); }); }) {}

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
  void Navigate(std::string_view) override {}
  Error Run() override { return {}; }
  void SetSize(int, int, Hint) override {}
  void SetTitle(std::string_view) override {}
  void Terminate() override {}
  void* Window() override { return nullptr; }

  void Invoke(std::string_view message) { bridge_.Handle(message); }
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
  ASSERT_FALSE(w.Bind("echo", Func([](nlohmann::json j) { return j; })));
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
         v.CallJs("cb", nlohmann::json{{"a", "<&>\u2029"}});
       },
       R"(cb({"a":"\u003c\u0026\u003e\u2029"});)"},
      // Arguments that cannot be written as JSON are left out.
      {[](WebView& v) { v.CallJs("fn", std::nan(""), 2); }, "fn(2);"},
      {[](WebView& v) { v.CallJs("fn", 1, nlohmann::json("\xff")); }, "fn(1);"},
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
