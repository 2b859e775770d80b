// The parts of the WebView2 backend that run without the runtime, on real
// Win32 windows and message loops (under Wine here).

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/win_strings.h"
#include "cmd/wyrelink-gui/webview/bridge.h"
#include "cmd/wyrelink-gui/webview/com_windows.h"
#include "cmd/wyrelink-gui/webview/dispatcher_windows.h"
#include "cmd/wyrelink-gui/webview/frameless_windows.h"
#include "cmd/wyrelink-gui/webview/webview2.h"
#include "cmd/wyrelink-gui/webview/webview2_events_windows.h"

namespace wy::webview {
namespace {

TEST(WebView2, WithoutTheLoaderThereIsNoVersionAndNoWebView) {
  // No WebView2Loader.dll lies beside the test program.
  Error err = Error::New("stale");
  EXPECT_EQ(WebView2Version(&err), "");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("WebView2Loader.dll"), std::string::npos) << err.Message();
  EXPECT_EQ(WebView2Version(nullptr), "");

  auto w = NewWebView2(false, nullptr);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Message(), err.Message());
}

using namespace wv2;

// Event arguments as the control hands them over, living on the stack.
template <class I>
struct FakeArgs : I {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

struct FakePermissionArgs : FakeArgs<ICoreWebView2PermissionRequestedEventArgs> {
  PermissionKind kind{};
  PermissionState state = kPermissionDefault;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* k) override {
    *k = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_State(PermissionState* s) override {
    *s = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(PermissionState s) override {
    state = s;
    return S_OK;
  }
};

TEST(WebView2Events, OnlyClipboardReadIsGranted) {
  for (int kind = 0; kind <= 8; kind++) {
    FakePermissionArgs args;
    args.kind = static_cast<PermissionKind>(kind);
    GrantClipboardRead(&args);
    EXPECT_EQ(args.state, kind == 6 ? kPermissionAllow : kPermissionDefault) << "kind " << kind;
  }
}

// A text as the control hands it out: a copy the caller frees. Null: the
// getter fails.
HRESULT handOut(const wchar_t* text, LPWSTR* out) {
  *out = nullptr;
  if (!text) return E_INVALIDARG;
  size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(*out, text, bytes);
  return S_OK;
}

struct FakeMessageArgs : FakeArgs<ICoreWebView2WebMessageReceivedEventArgs> {
  const wchar_t* text = nullptr;    // null: the page posted an object
  const wchar_t* source = nullptr;  // the sending document's address
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return handOut(source, out); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return handOut(text, out); }
};

struct FakeNavigationArgs : FakeArgs<ICoreWebView2NavigationStartingEventArgs> {
  const wchar_t* uri = nullptr;
  BOOL user = FALSE, redirected = FALSE, cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return handOut(uri, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    *v = redirected;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    *v = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v;
    return S_OK;
  }
};

struct FakeNewWindowArgs : FakeArgs<ICoreWebView2NewWindowRequestedEventArgs> {
  const wchar_t* uri = nullptr;
  BOOL user = FALSE, handled = FALSE;
  bool windowGiven = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return handOut(uri, out); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    windowGiven = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** w) override {
    *w = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    *v = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user;
    return S_OK;
  }
};

// A bridge whose home is a page made from text, with one function that
// counts its calls, and the addresses handed to its opener.
struct BridgeFixture {
  std::vector<std::string> replies, opened;
  int calls = 0;
  Bridge bridge{[this](std::string js) { replies.push_back(std::move(js)); }};
  BridgeFixture() {
    bridge.SetHome("data:text/html,%3Cp%3Ehi");
    bridge.SetOpener([this](std::string_view url) { opened.emplace_back(url); });
    EXPECT_TRUE(bridge.Bind("appLogout", Func([this](bool) { ++calls; })).has_value());
  }
};

TEST(WebView2Events, OnlyMessagesFromThePagesOwnDocumentAreAnswered) {
  struct Case {
    const wchar_t* text;
    const wchar_t* source;
    bool answered;
  } cases[] = {
      {L"{\"id\":1,\"method\":\"appLogout\",\"params\":[true]}", L"data:text/html,%3Cp%3Ehi", true},
      {L"{\"id\":2,\"method\":\"appLogout\",\"params\":[true]}", L"data:text/html,%3Cp%3Ehi#x", true},
      {L"{\"id\":3,\"method\":\"appLogout\",\"params\":[true]}", L"https://example.com/", false},
      {L"{\"id\":4,\"method\":\"appLogout\",\"params\":[true]}", L"data:text/html,%3Cp%3Eho", false},
      {L"{\"id\":5,\"method\":\"appLogout\",\"params\":[true]}", nullptr, false},  // no source
      {nullptr, L"data:text/html,%3Cp%3Ehi", false},                               // an object, not a string
  };
  for (const auto& c : cases) {
    BridgeFixture f;
    FakeMessageArgs args;
    args.text = c.text;
    args.source = c.source;
    AnswerWebMessage(&args, f.bridge);
    EXPECT_EQ(f.calls, c.answered ? 1 : 0) << (c.source ? WideToUtf8(c.source) : "no source");
    EXPECT_EQ(f.replies.size(), c.answered ? 1u : 0u);
  }
}

TEST(WebView2Events, NavigationsAwayFromThePageAreCancelled) {
  struct Case {
    const wchar_t* uri;
    BOOL user, redirected;
    bool cancelled, opened;
  } cases[] = {
      {L"data:text/html,%3Cp%3Ehi", FALSE, FALSE, false, false},  // the host's own load
      {L"https://example.com/", TRUE, FALSE, true, true},         // a click
      {L"https://example.com/", FALSE, FALSE, true, false},       // a script
      {L"https://example.com/", TRUE, TRUE, true, false},         // a redirect after a click
      {nullptr, TRUE, FALSE, true, false},                        // no address to judge
  };
  for (const auto& c : cases) {
    BridgeFixture f;
    FakeNavigationArgs args;
    args.uri = c.uri;
    args.user = c.user;
    args.redirected = c.redirected;
    DecideNavigation(&args, f.bridge);
    const std::string what = c.uri ? WideToUtf8(c.uri) : "no address";
    EXPECT_EQ(args.cancel != FALSE, c.cancelled) << what;
    EXPECT_EQ(f.opened.size(), c.opened ? 1u : 0u) << what;
  }
}

TEST(WebView2Events, NewWindowsAreHandledWithoutAWindow) {
  for (BOOL user : {TRUE, FALSE}) {
    BridgeFixture f;
    FakeNewWindowArgs args;
    args.uri = L"https://example.com/new";
    args.user = user;
    RefuseNewWindow(&args, f.bridge);
    EXPECT_TRUE(args.handled);
    EXPECT_FALSE(args.windowGiven);
    EXPECT_EQ(f.opened,
              user ? std::vector<std::string>{"https://example.com/new"} : std::vector<std::string>{});
  }
}

TEST(WebView2Events, WebMessagesAreTheirTextInUtf8) {
  FakeMessageArgs args;
  args.text = L"{\"id\":1,\"method\":\"appLog\",\"params\":[\"\u7ec7\u5c9a\"]}";
  EXPECT_EQ(WebMessageText(&args),
            "{\"id\":1,\"method\":\"appLog\",\"params\":[\"\xe7\xbb\x87\xe5\xb2\x9a\"]}");
  args.text = nullptr;
  EXPECT_EQ(WebMessageText(&args), std::nullopt);
}

TEST(ComHandler, AnswersForItsInterfaceAndLivesWhileReferenced) {
  auto alive = std::make_shared<int>(0);
  HRESULT gotResult = S_OK;
  std::wstring gotText;
  auto h = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>::Make(
      [alive, &gotResult, &gotText](HRESULT hr, LPCWSTR text) {
        gotResult = hr;
        gotText = text;
        return S_OK;
      });
  void* out = nullptr;
  ASSERT_EQ(h->QueryInterface(ICoreWebView2ExecuteScriptCompletedHandler::kIID, &out), S_OK);
  EXPECT_EQ(out, h.get());
  ASSERT_EQ(h->QueryInterface(kIIDUnknown, &out), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(out), static_cast<IUnknown*>(h.get()));
  EXPECT_EQ(h->QueryInterface(ICoreWebView2::kIID, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(h->Invoke(E_FAIL, L"42"), S_OK);
  EXPECT_EQ(gotResult, E_FAIL);
  EXPECT_EQ(gotText, L"42");

  // Two references from the successful queries, one from Make.
  EXPECT_EQ(h->Release(), 2u);
  EXPECT_EQ(h->Release(), 1u);
  EXPECT_EQ(alive.use_count(), 2);
  h.Reset();
  EXPECT_EQ(alive.use_count(), 1);
}

constexpr UINT kPing = WM_APP + 1;

// The window's own procedure: answers kPing, to show that messages the
// frameless procedure does not handle still reach it.
LRESULT CALLBACK PlainProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kPing) return 42;
  return DefWindowProcW(w, msg, wp, lp);
}

HWND MakeWindow(const wchar_t* cls, WNDPROC proc, HWND parent, DWORD style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  RegisterClassExW(&wc);
  return CreateWindowExW(0, cls, L"test", style, 100, 100, 620, 640, parent, nullptr, wc.hInstance, nullptr);
}

TEST(Frameless, AnswersTheNonClientMessages) {
  HWND w = MakeWindow(L"WyFramelessTest", &PlainProc, nullptr, WS_OVERLAPPEDWINDOW);
  ASSERT_TRUE(w);
  MakeFrameless(w);
  MakeFrameless(w);  // a second call must not chain the procedure to itself
  LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_NE(style & WS_THICKFRAME, 0);
  EXPECT_EQ(SendMessageW(w, kPing, 0, 0), 42);

  NCCALCSIZE_PARAMS p{};
  p.rgrc[0] = {10, 20, 110, 220};
  EXPECT_EQ(SendMessageW(w, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p)), 0);
  EXPECT_EQ(p.rgrc[0].left, 10);
  EXPECT_EQ(p.rgrc[0].top, 20);
  EXPECT_EQ(p.rgrc[0].right, 109);
  EXPECT_EQ(p.rgrc[0].bottom, 219);
  RECT r{10, 20, 110, 220};
  EXPECT_EQ(SendMessageW(w, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&r)), 0);
  EXPECT_EQ(SendMessageW(w, WM_NCACTIVATE, TRUE, 0), 1);
  EXPECT_EQ(SendMessageW(w, WM_NCACTIVATE, FALSE, 0), 1);

  // The client area now covers the window, less the pixel at right and bottom.
  RECT wr{}, cr{};
  GetWindowRect(w, &wr);
  GetClientRect(w, &cr);
  EXPECT_EQ(cr.right, wr.right - wr.left - 1);
  EXPECT_EQ(cr.bottom, wr.bottom - wr.top - 1);

  auto hit = [&](int x, int y) {
    POINT pt{x, y};
    ClientToScreen(w, &pt);
    return SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
  };
  struct Case {
    int x, y;
    LRESULT want;
  } restored[] = {
      {10, 10, HTTOPLEFT},
      {300, 60, HTCLIENT},
      {300, 20, HTCAPTION},
      {10, 300, HTLEFT},
      {cr.right - 5, 300, HTRIGHT},
      {cr.right - 5, cr.bottom - 5, HTBOTTOMRIGHT},
      {300, cr.bottom - 5, HTBOTTOM},
      {cr.right - 100, 25, HTCLIENT},  // the page's window buttons
  };
  for (const auto& c : restored) EXPECT_EQ(hit(c.x, c.y), c.want) << c.x << "," << c.y;

  // Negative screen coordinates: the point's halves are signed.
  SetWindowPos(w, nullptr, -300, -5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(hit(10, 10), HTTOPLEFT);
  EXPECT_EQ(hit(300, 60), HTCLIENT);

  DestroyWindow(w);
}

// A message-only window whose procedure hands its messages to a Dispatcher.
LRESULT CALLBACK DispatchProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = reinterpret_cast<Dispatcher*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  if (d && d->Handle(msg)) return 0;
  return DefWindowProcW(w, msg, wp, lp);
}

struct DispatchWindow {
  HWND w = MakeWindow(L"WyDispatchTest", &DispatchProc, HWND_MESSAGE, 0);
  Dispatcher d{w};
  DispatchWindow() { SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&d)); }
  ~DispatchWindow() { DestroyWindow(w); }
};

void RunLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

TEST(Dispatcher, RunsEachThreadsOperationsInOrderOnTheWindowsThread) {
  DispatchWindow win;
  ASSERT_TRUE(win.w);
  constexpr int kThreads = 4, kEach = 250;
  const DWORD ui = GetCurrentThreadId();
  std::vector<std::pair<int, int>> ran;  // touched on the UI thread only
  bool offThread = false;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; i++) {
          win.d.Post([&, t, i] {
            offThread |= GetCurrentThreadId() != ui;
            ran.emplace_back(t, i);
            if (ran.size() == kThreads * kEach) PostQuitMessage(0);
          });
        }
      });
    }
    RunLoop();
  }
  EXPECT_FALSE(offThread);
  ASSERT_EQ(ran.size(), size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : ran) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST(Dispatcher, AnOperationInAModalLoopLetsTheNextOnesRunInOrder) {
  DispatchWindow win;
  ASSERT_TRUE(win.w);
  std::vector<std::string> ran;
  win.d.Post([&] {
    ran.push_back("a begins");
    // A modal loop, as a message box or a window move runs one.
    MSG msg;
    while (ran.size() < 3 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    ran.push_back("a ends");
  });
  win.d.Post([&] { ran.push_back("b"); });
  win.d.Post([&] {
    ran.push_back("c");
    win.d.Post([] { PostQuitMessage(0); });
  });
  RunLoop();
  EXPECT_EQ(ran, (std::vector<std::string>{"a begins", "b", "c", "a ends"}));
}

using ScriptAddedHandler = ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;

// The control's script registration: it keeps each completion handler, and
// the test completes them later from another thread through the window's
// messages, the way the control's completions arrive.
struct LateControl {
  HRESULT addResult = S_OK;
  std::vector<ComPtr<ScriptAddedHandler>> held;
  DocumentScripts::AddFn add() {
    return [this](LPCWSTR, ScriptAddedHandler* done) {
      if (FAILED(addResult)) return addResult;
      done->AddRef();
      held.push_back(ComPtr<ScriptAddedHandler>(done));
      return S_OK;
    };
  }
};

TEST(DocumentScripts, TheFirstNavigationWaitsForEveryScript) {
  struct Case {
    const char* name;
    HRESULT addResult;
    std::vector<HRESULT> completions;  // delivered late, in order; fewer: the rest never come
    std::chrono::milliseconds timeout;
    std::string wantErr;  // the start of the error; empty: none
  } cases[] = {
      {"all complete late", S_OK, {S_OK, S_OK, S_OK}, std::chrono::seconds(10), ""},
      {"one fails late", S_OK, {S_OK, E_FAIL, S_OK}, std::chrono::seconds(10), "adding a document script: "},
      // Long enough for the two that come on a loaded machine.
      {"one never completes",
       S_OK,
       {S_OK, S_OK},
       std::chrono::seconds(3),
       "1 document scripts not added within 3000 ms"},
      {"the control refuses",
       E_ACCESSDENIED,
       {},
       std::chrono::seconds(10),
       "AddScriptToExecuteOnDocumentCreated: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DispatchWindow win;
    ASSERT_TRUE(win.w);
    LateControl control;
    control.addResult = c.addResult;
    DocumentScripts scripts(control.add());
    for (const wchar_t* js : {L"window.external={}", L"stub1", L"stub2"}) scripts.Add(js);
    ASSERT_EQ(control.held.size(), SUCCEEDED(c.addResult) ? 3u : 0u);
    std::atomic<size_t> delivered{0};
    std::jthread late([&] {
      for (size_t i = 0; i < c.completions.size(); i++) {
        Sleep(50);
        win.d.Post([&, i] {
          control.held[i]->Invoke(c.completions[i], L"id");
          delivered++;
        });
      }
    });
    Error err = scripts.Wait(c.timeout);
    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(delivered.load(), 3u) << "returned before every completion";
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Message().starts_with(c.wantErr)) << err.Message();
    }
    late.join();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

TEST(DocumentScripts, AQuitWhileWaitingEndsTheWaitAndStaysForTheLoop) {
  DispatchWindow win;
  ASSERT_TRUE(win.w);
  LateControl control;
  DocumentScripts scripts(control.add());
  scripts.Add(L"stub");
  PostQuitMessage(3);
  Error err = scripts.Wait(std::chrono::seconds(10));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "the message loop ended before the document scripts were added");
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace
}  // namespace wy::webview
