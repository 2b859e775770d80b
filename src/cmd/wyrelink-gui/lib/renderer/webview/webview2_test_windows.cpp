// The parts of the WebView2 backend that run without the runtime, on real
// Win32 windows and message loops (under Wine here).

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "cmd/wyrelink-gui/lib/renderer/webview/dispatcher_windows.h"
#include "cmd/wyrelink-gui/lib/renderer/webview/frameless_windows.h"
#include "cmd/wyrelink-gui/lib/renderer/webview/webview2.h"

namespace wy::webview {
namespace {

TEST(WebView2, WithoutTheLoaderThereIsNoVersionAndNoWebView) {
  // No WebView2Loader.dll lies beside the test program.
  Error err = Error::New("stale");
  EXPECT_EQ(WebView2Version(&err), "");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("WebView2Loader.dll"), std::string::npos) << err.Message();
  EXPECT_EQ(WebView2Version(nullptr), "");

  auto w = NewWebView2(false, nullptr, nullptr);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Message(), err.Message());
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

}  // namespace
}  // namespace wy::webview
