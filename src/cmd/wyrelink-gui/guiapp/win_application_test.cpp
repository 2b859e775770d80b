#include "cmd/wyrelink-gui/guiapp/win_application.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "base/event.h"
#include "base/testing/env_scope.h"
#include "base/testing/log_capture.h"

namespace wy::gui {
namespace {

// A web view that keeps the bindings and what the host asked of the page.
class FakeView final : public webview::Interface {
 public:
  Error Bind(std::string_view name, webview::Binding fn) override {
    std::lock_guard l(mu);
    order.emplace_back(name);
    bindings[std::string(name)] = std::move(fn);
    return {};
  }
  void Destroy() override {
    destroyed = true;
    closeWindow.Set();
  }
  void Dispatch(std::function<void()> fn) override { fn(); }
  void Eval(std::string_view js) override {
    std::lock_guard l(mu);
    scripts.emplace_back(js);
  }
  void Init(std::string_view) override {}
  void Navigate(std::string_view url) override {
    navigated = url;
    opened.Set();
  }
  void SetOpener(std::function<void(std::string_view)> open) override { opener = std::move(open); }
  // Like a real window loop: until the window closes.
  Error Run() override {
    closeWindow.Wait();
    return runErr;
  }
  void SetSize(int w, int h, webview::Hint) override { size = {w, h}; }
  void SetTitle(std::string_view t) override { title = t; }
  void Terminate() override {}
  void* Window() override { return this; }

  std::expected<std::string, Error> Call(const std::string& name, std::vector<std::string> args = {}) {
    webview::Binding b;
    {
      std::lock_guard l(mu);
      b = bindings.at(name);
    }
    return b.call(args);
  }

  std::mutex mu;
  std::vector<std::string> order;
  std::map<std::string, webview::Binding> bindings;
  std::vector<std::string> scripts;
  std::string navigated, title;
  std::function<void(std::string_view)> opener;
  std::pair<int, int> size;
  std::atomic<bool> destroyed{false};
  Event closeWindow;
  Error runErr;  // what Run reports once the window closes
  Event opened;  // Run has opened the page: the page may call the host
};

class FakeGuiDesktop final : public GuiDesktop {
 public:
  void PlainBox(std::string_view title, std::string_view text) override {
    boxes.push_back(std::string(title) + "|" + std::string(text));
  }
  void OpenBrowser(std::string_view a) override { opened.emplace_back(a); }
  std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> Status(const Context&) override {
    return std::unexpected(Errorf("dial tcp 127.0.0.1:48913: connect: connection refused"));
  }
  void Command(void*, WindowCommand cmd) override { commands.push_back(cmd); }
  void Exit(int status) override { exits.push_back(status); }

  std::vector<std::string> boxes, opened;
  std::vector<WindowCommand> commands;
  std::vector<int> exits;
};

// A tray that answers every request with err, and the long polls with what
// the test queues.
class FakeHost final : public HostApi {
 public:
  Error start() override {
    ++starts;
    return startErr;
  }
  std::expected<std::string, Error> watchNotifications() override {
    auto n = notes.Recv();
    if (!n) return std::unexpected(n.error());
    if (!*n) return std::unexpected(linkErr);
    return **n;
  }
  std::expected<gui::GUIControlEvent, Error> watchGUIControlEvent() override {
    return std::unexpected(Errorf("connection is shut down"));
  }
  Error updateAutostartup(bool) override { return err; }
  Error editPrefs(const ipn::MaskedPrefs& mp) override {
    edits.push_back(mp);
    return err;
  }
  Error startLogin() override { return err; }
  Error logout(bool) override { return err; }
  void close() override {
    closed = true;
    notes.Close();
  }

  Error err, startErr, linkErr;
  std::atomic<int> starts{0};
  Chan<std::optional<std::string>> notes{10};  // nullopt: the link fails with linkErr
  std::vector<ipn::MaskedPrefs> edits;
  bool closed = false;
};

struct Window {
  Window() {
    GuiServices s{[this](bool) -> std::expected<std::unique_ptr<webview::Interface>, Error> {
                    auto v = std::make_unique<FakeView>();
                    view = v.get();
                    return v;
                  },
                  desktop, clock};
    auto a = NewGuiApplication(s);
    EXPECT_TRUE(a.has_value());
    app = std::move(*a);
  }
  FakeGuiDesktop desktop;
  ManualClock clock;
  FakeView* view = nullptr;
  std::unique_ptr<winApplication> app;
};

TEST(WinApplicationTest, WindowSizeTitleLoaderAndTheHostFunctionsInOrder) {
  Window w;
  EXPECT_EQ(w.view->size, (std::pair{620, 640}));
  EXPECT_EQ(w.view->title, "织岚智能组网");
  EXPECT_TRUE(w.app->Endpoint().starts_with("data:text/html,"));
  EXPECT_FALSE(w.app->HTTPMode());
  EXPECT_EQ(w.view->order,
            (std::vector<std::string>{"appStartWatchNotifications", "appLoadUI", "appUpdateAutostartup",
                                      "appEditPrefs", "appBackendStatus", "appStartLogin", "appLogout",
                                      "appOpenURL", "appLog", "appWindowDrag", "appWindowMaximize",
                                      "appWindowMinimize", "appWindowRestore", "appWindowClose"}));
}

TEST(WinApplicationTest, LinksTheWindowRefusesGoToTheDesktopsOpener) {
  Window w;
  ASSERT_TRUE(w.view->opener);
  w.view->opener("https://example.com/help");
  EXPECT_EQ(w.desktop.opened, (std::vector<std::string>{"https://example.com/help"}));
}

TEST(WinApplicationTest, TheDebugAddressOpensOnceWhenThePageLoadsItsApplication) {
  testing::EnvScope env({{"WY_DEBUG_GUI_OPEN_URL", "http://127.0.0.1:9/smoke"}});
  Window w;
  EXPECT_TRUE(w.desktop.opened.empty());
  EXPECT_EQ(w.view->Call("appLoadUI"), "null");
  EXPECT_EQ(w.view->Call("appLoadUI"), "null");
  EXPECT_EQ(w.desktop.opened, std::vector<std::string>{"http://127.0.0.1:9/smoke"});
}

TEST(WinApplicationTest, HostFunctionsAnswerAndLog) {
  testing::LogCapture log;
  Window w;
  FakeHost host;
  std::jthread run([&] { w.app->Run(host); });
  w.view->opened.Wait();

  // Before the first poll, and with a failed one: Run's poller may have
  // polled once by now or not at all.
  auto st = w.view->Call("appBackendStatus");
  if (st) {
    EXPECT_EQ(*st, "null");
  } else {
    EXPECT_EQ(st.error().Message(), "dial tcp 127.0.0.1:48913: connect: connection refused");
  }

  EXPECT_EQ(w.view->Call("appEditPrefs", {R"({"ShieldsUpSet":true,"ShieldsUp":true})"}), "null");
  ASSERT_EQ(host.edits.size(), 1u);
  EXPECT_TRUE(host.edits[0].Prefs.ShieldsUp);
  host.err = Errorf("connection is shut down");
  auto rejected = w.view->Call("appLogout", {"true"});
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().Message(), "connection is shut down");
  EXPECT_TRUE(log.WaitFor("appLogout called true"));
  EXPECT_EQ(w.view->Call("appOpenURL", {R"("https://example.test/a")"}), "null");
  EXPECT_EQ(w.desktop.opened, std::vector<std::string>{"https://example.test/a"});
  EXPECT_TRUE(log.WaitFor("appOpenURL called https://example.test/a"));
  EXPECT_EQ(w.view->Call("appLog", {R"("hello")"}), "null");
  EXPECT_TRUE(log.WaitFor("webview log: hello"));
  EXPECT_EQ(w.view->Call("appWindowClose"), "null");
  EXPECT_EQ(w.desktop.commands, std::vector<WindowCommand>{WindowCommand::kClose});
  w.view->closeWindow.Set();
  run.join();
  EXPECT_TRUE(host.closed);
}

TEST(WinApplicationTest, AWindowThatCannotBeMadeIsReportedBeforeTheLinkCloses) {
  Window w;
  FakeHost host;
  w.view->runErr = Error::New("the control has no document");
  w.view->closeWindow.Set();
  bool linkOpenAtReport = false;
  Error reported;
  Error err = w.app->Run(host, [&](const Error& e) {
    reported = e;
    linkOpenAtReport = !host.closed;
  });
  EXPECT_EQ(err.Message(), "the control has no document");
  EXPECT_EQ(reported.Message(), "the control has no document");
  EXPECT_TRUE(linkOpenAtReport);
  EXPECT_TRUE(host.closed);
}

TEST(WinApplicationTest, NoWindowTextSaysWhatToDoInTheProgramsLanguage) {
  const std::string engine =
      "无法显示主界面：用于显示界面的 Microsoft Edge WebView2 Runtime 组件缺失或已损坏。\n\n"
      "请安装或修复 Microsoft Edge WebView2 Runtime（可从微软官网下载，或在“设置 > 应用”中修复），"
      "然后从任务栏图标重新打开主界面。";
  const std::string other =
      "无法显示主界面。\n\n请从任务栏图标重新打开。如果问题仍然存在，请重新启动计算机。";
  struct Case {
    const char* name;
    Error err;
    const std::string& want;
  } cases[] = {
      {"legacy engine without a document",
       Errorf("%w: the system's legacy engine: %v", webview::ErrNoWebEngine,
              Error::New("the control has no document")),
       engine},
      {"WebView2 control that never starts",
       Errorf("%w: %v", webview::ErrNoWebEngine,
              Error::New("the WebView2 control did not start within 30 seconds")),
       engine},
      {"window class refused", Error::New("registering the web view's window class: Access is denied."),
       other},
      {"no display", Error::New("cannot open display"), other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = NoWindowText(c.err);
    EXPECT_EQ(text, c.want);
    // The detail is for support, in the log line, not in the box.
    EXPECT_EQ(text.find(c.err.Message()), std::string::npos);
  }
}

TEST(WinApplicationTest, NotificationsReachThePageUntilTheLinkEnds) {
  struct Case {
    const char* name;
    Error linkErr;
    bool box;
  } cases[] = {
      {"plain end of stream", ErrEOF, true},
      {"tray gone", Errorf("unexpected EOF"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    FakeHost host;
    host.linkErr = c.linkErr;
    std::jthread run([&] { w.app->Run(host); });
    w.view->opened.Wait();
    w.view->opened.Wait();
    ASSERT_TRUE(
        host.notes.TrySend(std::string(R"({"Version":"<1>","SocketConnected":true,"AutoStartup":null})")));
    ASSERT_TRUE(host.notes.TrySend(std::nullopt));
    EXPECT_EQ(w.view->Call("appStartWatchNotifications"), "null");
    run.join();  // the window went with the link
    ASSERT_TRUE(w.view->destroyed.load());
    {
      std::lock_guard l(w.view->mu);
      ASSERT_FALSE(w.view->scripts.empty());
      EXPECT_EQ(
          w.view->scripts[0],
          R"(window.notificationCallback({"Version":"\u003c1\u003e","SocketConnected":true,"AutoStartup":null});)");
    }
    EXPECT_EQ(w.desktop.exits, std::vector<int>{0});
    EXPECT_EQ(w.desktop.boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(w.desktop.boxes[0], "Error|EOF");
    }
  }
}

// The link is started and the snapshot fetched while the page loads; the page
// gets it when it asks, however often it asks.
TEST(WinApplicationTest, TheSnapshotIsFetchedBeforeThePageAsksAndHandedOverWhenItDoes) {
  testing::LogCapture log;
  Window w;
  FakeHost host;
  ASSERT_TRUE(
      host.notes.TrySend(std::string(R"({"Version":"1","SocketConnected":true,"AutoStartup":null})")));
  ASSERT_TRUE(
      host.notes.TrySend(std::string(R"({"Version":"2","SocketConnected":false,"AutoStartup":null})")));
  std::jthread run([&] { w.app->Run(host); });
  w.view->opened.Wait();
  EXPECT_TRUE(log.WaitFor("gui: first notification fetched"));
  EXPECT_EQ(host.starts, 1);
  {
    std::lock_guard l(w.view->mu);
    EXPECT_TRUE(w.view->scripts.empty()) << "the page has no callback before it asks";
  }
  EXPECT_EQ(host.notes.Len(), 1u) << "one fetched ahead, no more";

  for (int i = 0; i < 2; i++) EXPECT_EQ(w.view->Call("appStartWatchNotifications"), "null");
  EXPECT_TRUE(log.WaitFor("gui: first notification handed to the page"));
  ASSERT_TRUE(host.notes.TrySend(std::nullopt));  // then the link ends
  run.join();
  EXPECT_EQ(host.starts, 1);
  std::lock_guard l(w.view->mu);
  ASSERT_EQ(w.view->scripts.size(), 2u);
  EXPECT_EQ(w.view->scripts[0],
            R"(window.notificationCallback({"Version":"1","SocketConnected":true,"AutoStartup":null});)");
  EXPECT_EQ(w.view->scripts[1],
            R"(window.notificationCallback({"Version":"2","SocketConnected":false,"AutoStartup":null});)");
}

}  // namespace
}  // namespace wy::gui
