#include "cmd/wyrelink-gui/webview/legacy/web_browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "cmd/wyrelink-gui/webview/bridge.h"

namespace wy::webview {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A legacy window without an engine: its loop runs dispatched functions until
// it is terminated; scripts and titles are recorded in one log, in order.
class FakeWindow : public legacy::Window {
 public:
  explicit FakeWindow(legacy::Settings s) : settings(std::move(s)) {}

  void Run() override {
    while (Loop(true)) {
    }
  }
  bool Loop(bool blocking) override {
    std::unique_lock l(mu_);
    if (blocking) cv_.wait(l, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return !ended_;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    l.unlock();
    fn();
    return true;
  }
  void Dispatch(std::function<void()> fn) override {
    std::lock_guard l(mu_);
    if (ended_) return;
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  Error Eval(std::string_view js) override {
    Log(std::string(js));
    if (js.find("throw") != std::string_view::npos) return legacy::ErrEvaluationFailed;
    return {};
  }
  void SetTitle(std::string_view title) override { Log("title " + std::string(title)); }
  void Exit() override {}
  void Terminate() override {
    std::lock_guard l(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  void* Handle() override { return this; }
  std::string Location() override { return location; }

  // What the page's window.external.invoke would bring.
  void Invoke(std::string_view text) { settings.ExternalInvokeCallback(*this, text); }
  // What the engine asks before it loads an address.
  bool Navigating(std::string_view url, bool newWindow, bool user) {
    return settings.NavigationCallback(*this, url, newWindow, user);
  }

  void Log(std::string s) {
    std::lock_guard l(mu_);
    log_.push_back(std::move(s));
  }
  std::vector<std::string> TakeLog() {
    std::lock_guard l(mu_);
    return std::exchange(log_, {});
  }

  legacy::Settings settings;
  std::string location = "about:blank";  // where a written page lives

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> log_;
  bool ended_ = false;
};

// A web view on a fake window, run on a thread of its own as the UI thread.
struct Fixture {
  FakeWindow* window = nullptr;  // once made
  int made = 0;
  std::unique_ptr<Interface> view = NewWebBrowser(true, [this](const legacy::Settings& s) {
    ++made;
    auto w = std::make_unique<FakeWindow>(s);
    window = w.get();
    return std::expected<std::unique_ptr<legacy::Window>, Error>(std::move(w));
  });

  Fixture() { view->Navigate("data:text/html,%3Cp%3E"); }

  // Runs fn on the UI thread and waits for it.
  void OnUI(std::function<void()> fn) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    view->Dispatch([&] {
      fn();
      std::lock_guard l(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock l(mu);
    cv.wait(l, [&] { return done; });
  }
};

TEST(WebBrowserTest, ReplaysHeldBackWorkInOrderAfterThePolyfill) {
  Fixture f;
  ASSERT_FALSE(f.view->Bind("appLog", Func([](std::string) {})));
  f.view->Dispatch([&] { f.window->Log("first dispatch"); });
  f.view->Eval("early()");
  f.view->Init("init()");
  f.view->Dispatch([&] { f.window->Log("second dispatch"); });
  EXPECT_EQ(f.view->Window(), nullptr);  // no window before Run

  std::jthread ui([&] { EXPECT_FALSE(f.view->Run()); });
  f.OnUI([] {});
  EXPECT_THAT(f.window->TakeLog(), ElementsAre(std::string(kPromisePolyfill), "init()", StubScript("appLog"),
                                               "first dispatch", "early()", "second dispatch"));
  EXPECT_EQ(f.view->Window(), f.window);
  // Once the window exists, Eval is immediate and Dispatch goes to it.
  f.OnUI([&] { f.view->Eval("now()"); });
  EXPECT_THAT(f.window->TakeLog(), ElementsAre("now()"));
  f.view->Terminate();
}

TEST(WebBrowserTest, MakesTheWindowFromWhatWasSetBefore) {
  struct Case {
    Hint hint;
    bool resizable;
  } cases[] = {{Hint::kNone, true}, {Hint::kFixed, false}, {Hint::kMin, true}};
  for (const auto& c : cases) {
    Fixture g;
    g.view->Navigate("data:text/html,%3Cp%3E");
    g.view->SetTitle("Wyrelink");
    g.view->SetSize(620, 640, c.hint);
    std::jthread ui([&] { g.view->Run(); });
    g.OnUI([] {});
    const legacy::Settings& s = g.window->settings;
    EXPECT_EQ(s.URL, "data:text/html,%3Cp%3E");
    EXPECT_EQ(s.Title, "Wyrelink");
    EXPECT_EQ(s.Width, 620);
    EXPECT_EQ(s.Height, 640);
    EXPECT_EQ(s.Resizable, c.resizable) << static_cast<int>(c.hint);
    EXPECT_TRUE(s.Debug);
    // A title set now also reaches the window.
    g.OnUI([&] { g.view->SetTitle("Other"); });
    EXPECT_THAT(g.window->TakeLog(), ::testing::Contains("title Other"));
    g.view->Destroy();  // from another thread: ends the loop
  }
}

TEST(WebBrowserTest, EndedBeforeRunMakesNoWindow) {
  Fixture f;
  f.view->Destroy();
  EXPECT_FALSE(f.view->Run());
  EXPECT_EQ(f.made, 0);
}

TEST(WebBrowserTest, AnswersThePageThroughDispatch) {
  Fixture f;
  ASSERT_FALSE(f.view->Bind("sum", Func([](int a, int b) { return a + b; })));
  ASSERT_FALSE(f.view->Bind("fail", Func([]() -> Error { return Error::New("no <way>"); })));
  std::jthread ui([&] { f.view->Run(); });
  f.OnUI([] {});
  (void)f.window->TakeLog();

  f.OnUI([&] {
    f.window->Invoke(R"({"id":1,"method":"sum","params":[2,3]})");
    f.window->Invoke(R"({"id":12,"method":"fail","params":[]})");
    f.window->Invoke(R"({"id":13,"method":"unknown","params":[1]})");
    f.window->Invoke(R"({"id":14,"method":"sum","params":[1]})");
    f.window->Invoke("not json");
    // Replies come after the call has returned, never inside it.
    EXPECT_THAT(f.window->TakeLog(), IsEmpty());
  });
  f.OnUI([] {});
  EXPECT_THAT(f.window->TakeLog(),
              ElementsAre(ResolveScript(1, "5"), RejectScript(12, "no <way>"), ResolveScript(13, "null"),
                          RejectScript(14, "function arguments mismatch")));
  f.view->Terminate();
}

TEST(WebBrowserTest, OnlyTheDocumentItLoadedIsAnswered) {
  Fixture f;
  int calls = 0;
  ASSERT_FALSE(f.view->Bind("appLogout", Func([&](bool) { ++calls; })));
  std::jthread ui([&] { f.view->Run(); });
  f.OnUI([] {});
  (void)f.window->TakeLog();
  f.OnUI([&] {
    f.window->location = "https://example.com/";
    f.window->Invoke(R"({"id":1,"method":"appLogout","params":[true]})");
    f.window->location = "";  // no document
    f.window->Invoke(R"({"id":2,"method":"appLogout","params":[true]})");
    f.window->location = "about:blank";
    f.window->Invoke(R"({"id":3,"method":"appLogout","params":[true]})");
  });
  f.OnUI([] {});
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(f.window->TakeLog(), ElementsAre(ResolveScript(3, "null")));
  f.view->Terminate();
}

TEST(WebBrowserTest, TheWindowStaysOnItsPageAndOpensNoOther) {
  Fixture f;
  f.view->Navigate("http://127.0.0.1:8080/");
  std::vector<std::string> opened;
  f.view->SetOpener([&](std::string_view url) { opened.emplace_back(url); });
  std::jthread ui([&] { f.view->Run(); });
  f.OnUI([&] {
    EXPECT_TRUE(f.window->Navigating("http://127.0.0.1:8080/other", false, true));
    EXPECT_FALSE(f.window->Navigating("https://example.com/a", false, true));
    EXPECT_FALSE(f.window->Navigating("https://example.com/b", false, false));
    EXPECT_FALSE(f.window->Navigating("http://127.0.0.1:8080/same", true, true));
    EXPECT_FALSE(f.window->Navigating("https://example.com/c", true, false));
  });
  EXPECT_THAT(opened, ElementsAre("https://example.com/a", "http://127.0.0.1:8080/same"));
  f.view->Terminate();
}

TEST(WebBrowserTest, AWindowThatCannotBeMadeFailsRunAndFreesTheHeldWork) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  auto view = NewWebBrowser(false, [](const legacy::Settings&) {
    return std::expected<std::unique_ptr<legacy::Window>, Error>(
        std::unexpected(Error::New("getting the WebBrowser control's class: no engine")));
  });
  view->Dispatch([held = std::move(held), &ran] { ran = true; });
  view->Eval("early()");
  Error err = view->Run();
  EXPECT_THAT(err.Message(), HasSubstr("no engine"));
  EXPECT_TRUE(watch.expired());
  view->Dispatch([&] { ran = true; });  // nothing left to run it: dropped
  EXPECT_FALSE(ran);
  EXPECT_EQ(view->Window(), nullptr);
}

TEST(WebBrowserTest, AfterTheWindowClosedDispatchedWorkDoesNotRun) {
  Fixture f;
  std::jthread ui([&] { f.view->Run(); });
  f.OnUI([] {});
  f.view->Terminate();
  ui.join();
  bool ran = false;
  f.view->Dispatch([&] { ran = true; });
  f.window->Run();  // even a loop that ran again would find nothing
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace wy::webview
