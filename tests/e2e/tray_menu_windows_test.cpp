// The tray program under Windows (Wine here), end to end: the real process
// against the daemon stand-in with 50 peers; the test opens its notification
// menu as a right click would, answers the confirmation boxes and clicks
// items by posting WM_COMMAND, the way the shell delivers them, and checks
// the outcome at the daemon and on the clipboard.

#include <windows.h>

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "base/strings.h"
#include "base/testing/child_process.h"
#include "ipn/prefs.h"
#include "ipn/store/store.h"
#include "paths/paths.h"
#include "tools/wyrelink-standin/standin.h"

namespace wy {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;

constexpr UINT kTrayMessage = WM_USER + 1;

std::string utf8(const std::wstring& w) { return Utf16ToUtf8(std::u16string(w.begin(), w.end())); }

struct WindowQuery {
  DWORD pid;
  const wchar_t* cls;
  bool visible;
  HWND found;
};

// A named WINAPI function: on i686 a lambda does not convert to the callback.
BOOL CALLBACK matchWindow(HWND w, LPARAM p) {
  auto* q = reinterpret_cast<WindowQuery*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  if (owner == q->pid && wcscmp(name, q->cls) == 0 && (!q->visible || IsWindowVisible(w))) {
    q->found = w;
    return FALSE;
  }
  return TRUE;
}

// The first (visible) top-level window of a class that belongs to pid.
HWND windowOf(DWORD pid, const wchar_t* cls, bool visibleOnly) {
  WindowQuery q{pid, cls, visibleOnly, nullptr};
  EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&q));
  return q.found;
}

// Polls f until its result is non-empty (true, a handle, a text).
template <class F>
auto waitFor(F f, int ms = 30000) {
  for (int i = 0; i < ms / 20; i++) {
    auto v = f();
    if constexpr (std::is_same_v<decltype(v), std::string>) {
      if (!v.empty()) return v;
    } else {
      if (v) return v;
    }
    Sleep(20);
  }
  return f();
}

// The whole screen as a 24-bit BMP file.
void screenshot(const std::string& path) {
  HDC screen = GetDC(nullptr);
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  DWORD stride = ((w * 3 + 3) / 4) * 4, size = stride * h;
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4d42;
  fh.bfOffBits = static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader);
  fh.bfSize = fh.bfOffBits + size;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
  f.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
  f.write(static_cast<const char*>(bits), size);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// Threads of process pid, as the system counts them.
int threadsOf(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 e = {};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e)) n += e.th32OwnerProcessID == pid;
  CloseHandle(snap);
  return n;
}

// An address on the clipboard ("100." followed by the rest), or "".
std::string addressOnClipboard() {
  if (!OpenClipboard(nullptr)) return "";
  std::string text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      text = utf8(p);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text.starts_with("100.") ? text : "";
}

class Daemon {
 public:
  static tools::standin::Options opts(int peers = 50) {
    tools::standin::Options o;
    o.port = 0;
    o.peers = peers;
    return o;
  }
  explicit Daemon(tools::standin::Options o = opts()) : standin_(o, [this](std::string_view l) { add(l); }) {
    EXPECT_FALSE(standin_.Start(Background()));
  }
  uint16_t Port() const { return standin_.Port(); }
  int Count(const std::string& pattern) {
    std::regex re(pattern);
    std::lock_guard l(mu_);
    int n = 0;
    for (const auto& line : lines_) n += std::regex_search(line, re);
    return n;
  }
  bool WaitFor(const std::string& pattern, int count = 1) {
    return waitFor([&] { return Count(pattern) >= count; });
  }

 private:
  void add(std::string_view line) {
    std::lock_guard l(mu_);
    lines_.emplace_back(line);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
  tools::standin::Standin standin_;
};

class TrayMenuE2E : public ::testing::Test {
 protected:
  explicit TrayMenuE2E(tools::standin::Options o = Daemon::opts()) : d(o) {}
  void SetUp() override {
    root = Sprintf("%s\\wy-e2e-%d", paths::TempDir(), static_cast<int>(GetCurrentProcessId()));
    std::string config = root + "\\WyrelinkGUI";
    ASSERT_FALSE(MkdirAll(config, 0700));
    // Logged in already: the daemon runs at once.
    auto store = ipn::store::New(types::logger::Discard(), config + "\\config.db");
    ASSERT_TRUE(store.has_value());
    ipn::Prefs p = ipn::DecodeDefaultPrefs();
    p.WantRunning = true;
    p.Persist.emplace();
    p.Persist->LoginName = "user@example.com";
    ASSERT_FALSE((*store)->WriteState("_prefs", p.ToBytes()));

    testing::ProcessOptions o;
    o.args = {"-startup"};
    o.env = {Sprintf("WY_DEBUG_DAEMON_PORT=%d", d.Port()), "AppData=" + root};
    o.env.insert(o.env.end(), trayEnv.begin(), trayEnv.end());
    o.mergeStderr = true;
    auto t = ChildProcess::Start(WY_GUI_PATH, o);
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    tray = std::move(*t);
    window = waitFor([&] { return windowOf(tray->Pid(), L"SystrayClass", false); });
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    if (tray && !tray->Exited()) tray->Kill();
  }

  // Opens the menu as a right click on the icon does, takes a screenshot,
  // closes it. Wine keeps menus inside their process, so another process
  // cannot read the items; the clicks below go by identifier.
  // Wine's popup does not always open when the menu is being changed at that
  // moment (the first maps arrive just then): like a user, click again.
  void openMenu(const std::string& shot) {
    HWND popup = nullptr;
    for (int i = 0; i < 6 && !popup; i++) {
      PostMessageW(window, kTrayMessage, 0, WM_RBUTTONUP);
      popup = waitFor([&] { return windowOf(tray->Pid(), L"#32768", true); }, 5000);
    }
    ASSERT_NE(popup, nullptr) << trayOutput();
    Sleep(300);  // drawn
    screenshot(shot);
    PostMessageW(window, WM_CANCELMODE, 0, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    waitFor([&] { return windowOf(tray->Pid(), L"#32768", true) == nullptr; });
  }
  // Everything the tray has written so far.
  std::string trayOutput() {
    while (tray->ReadLine(std::chrono::milliseconds(200))) {
    }
    return tray->OutputText();
  }
  void click(UINT id) { PostMessageW(window, WM_COMMAND, id, 0); }
  // A click that arrives while the menu is still busy with the last one (its
  // box just closed, say) is dropped, as a user's would be: click until done()
  // holds.
  template <typename F>
  bool clickUntil(UINT id, F done) {
    for (int i = 0; i < 30; i++) {
      click(id);
      if (waitFor(done, 1000)) return true;
    }
    return false;
  }
  HWND box() { return windowOf(tray->Pid(), L"#32770", true); }
  // Clicks id until a question box is up, then answers it with IDYES or IDNO.
  void answer(UINT id, const std::string& title, int button) {
    ASSERT_TRUE(clickUntil(id, [&] { return box() != nullptr; }));
    HWND box = this->box();
    ASSERT_NE(box, nullptr);
    wchar_t t[256] = {};
    GetWindowTextW(box, t, 256);
    EXPECT_EQ(utf8(t), title);
    PostMessageW(box, WM_COMMAND, button, 0);
    waitFor([&] { return windowOf(tray->Pid(), L"#32770", true) == nullptr; });
  }

  Daemon d;
  std::vector<std::string> trayEnv;  // more of the tray's environment, set before SetUp
  std::string root;
  std::unique_ptr<ChildProcess> tray;
  HWND window = nullptr;
};

// Menu identifiers follow the rows in creation order, separators included.
enum Row : UINT {
  kOpenGUI = 1,
  kConnect = 4,
  kDisconnect = 5,
  kThisDevice = 12,
  kRunExitNode = 19,
  kUnattended = 27,
  kExit = 29
};

TEST_F(TrayMenuE2E, MenuClicksConfirmationsClipboardAndExit) {
  ASSERT_TRUE(d.WaitFor("command: Start WantRunning=true"));
  ASSERT_TRUE(d.WaitFor(R"(notify \d+: Notify\{state=Running\})"));

  // The popup opens on a right click; a screenshot shows it.
  openMenu(std::string(WY_SHOT_DIR) + "/tray-menu-wine.bmp");

  // "Run exit node": No sends nothing, Yes sends both default routes.
  answer(kRunExitNode, "允许本机作为网络出口节点？", IDNO);
  answer(kRunExitNode, "允许本机作为网络出口节点？", IDYES);
  ASSERT_TRUE(d.WaitFor(R"(command: SetPrefs .*AdvertiseRoutes=\[0\.0\.0\.0/0,::/0\])"));
  EXPECT_EQ(d.Count(R"(command: SetPrefs .*AdvertiseRoutes=\[0)"), 1);

  // "Run unattended": the other confirmation; Yes sends an edit.
  int edits = d.Count("command: SetPrefs ");
  answer(kUnattended, "确认启用无人值守模式?", IDYES);
  ASSERT_TRUE(d.WaitFor("command: SetPrefs ", edits + 1));

  // Disconnect, then connect again.
  ASSERT_TRUE(clickUntil(kDisconnect, [&] { return d.Count("command: SetPrefs WantRunning=false") > 0; }));
  ASSERT_TRUE(d.WaitFor(R"(notify \d+: Notify\{state=Stopped\})"));
  ASSERT_TRUE(clickUntil(kConnect, [&] { return d.Count("command: SetPrefs WantRunning=true") > 0; }));
  ASSERT_TRUE(d.WaitFor(R"(notify \d+: Notify\{state=Running\})", 2));

  // This device's address onto the clipboard.
  ASSERT_TRUE(clickUntil(kThisDevice, [&] { return !addressOnClipboard().empty(); }));
  std::string clip = waitFor(addressOnClipboard);
  EXPECT_EQ(clip, "100.64.0.1");

  // Exit ends the program with status 0.
  EXPECT_TRUE(clickUntil(
      kExit, [&] { return tray->WaitForLine("mExit clicked", std::chrono::milliseconds(1)).has_value(); }));
  EXPECT_TRUE(tray->WaitForLine("app exit", seconds(30)).has_value()) << tray->OutputText();
  auto code = tray->Wait(seconds(30));
  ASSERT_TRUE(code.has_value()) << tray->OutputText();
  EXPECT_EQ(*code, 0);
}

// Without a WebView2 runtime, or with USE_IE_RENDERER set, the window process
// takes the legacy engine, which Wine lacks: the control is made, but it has
// no document to show the page in. The window process says so in a box and
// ends once the box is answered; the tray logs "gui exited", stays, and
// starts a new window process on the next request.
class LegacyEngineE2E : public TrayMenuE2E, public ::testing::WithParamInterface<bool> {
 protected:
  LegacyEngineE2E() {
    if (GetParam()) trayEnv = {"USE_IE_RENDERER=1"};
  }
};

INSTANTIATE_TEST_SUITE_P(Wine, LegacyEngineE2E, ::testing::Bool(), [](const auto& p) {
  return std::string(p.param ? "UseIERenderer" : "NoWebView2Runtime");
});

TEST_P(LegacyEngineE2E, OpenWithoutAWebEngineIsReportedAndTheTrayStays) {
  ASSERT_TRUE(d.WaitFor(R"(notify \d+: Notify\{state=Running\})"));
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    // The box belongs to the window process, not to the tray.
    HWND box = nullptr;
    ASSERT_TRUE(clickUntil(kOpenGUI, [&] { return (box = FindWindowW(L"#32770", L"发生错误")) != nullptr; }));
    // The detail is in the log; the box says what to do, in the program's language.
    EXPECT_TRUE(tray->WaitForLine("gui: the web engine is missing or broken: the system's legacy engine: the "
                                  "control has no document",
                                  seconds(30))
                    .has_value())
        << tray->OutputText();
    std::wstring text;
    for (HWND c = nullptr; (c = FindWindowExW(box, c, L"Static", nullptr)) != nullptr;) {
      wchar_t buf[1024] = {};
      GetWindowTextW(c, buf, 1024);
      text += buf;
    }
    EXPECT_NE(text.find(L"请安装或修复 Microsoft Edge WebView2 Runtime"), std::wstring::npos);
    EXPECT_EQ(text.find(L"no document"), std::wstring::npos);
    if (round == 1) {
      Sleep(300);  // drawn
      screenshot(std::string(WY_SHOT_DIR) +
                 (trayEnv.empty() ? "/gui-no-engine-wine.bmp" : "/gui-legacy-wine.bmp"));
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(tray->WaitForLine("gui exited", seconds(30)).has_value()) << tray->OutputText();
    // No window of the legacy engine stays behind.
    EXPECT_EQ(FindWindowW(L"WebView", nullptr), nullptr);
  }
  EXPECT_TRUE(tray->OutputText().find("webview installed version:") != std::string::npos);
  EXPECT_FALSE(tray->Exited());
}

// A network of 1,000 devices in which a tenth of the devices leave and new ones
// arrive with each of 20 maps: the device items work, and the tray's threads
// do not grow with the devices or their comings and goings.
class LargeNetworkE2E : public TrayMenuE2E {
 protected:
  static tools::standin::Options churning() {
    tools::standin::Options o = Daemon::opts(1000);
    o.churn = 20;
    o.churnEvery = std::chrono::milliseconds(300);
    return o;
  }
  LargeNetworkE2E() : TrayMenuE2E(churning()) {}
};

TEST_F(LargeNetworkE2E, ThreadsStayConstantThroughMapsWithChurn) {
  ASSERT_TRUE(d.WaitFor(R"(notify \d+: Notify\{state=Running\})"));
  ASSERT_TRUE(d.WaitFor(R"(notify \d+: Notify\{NetMap\{churn 1 of 20\}\})"));
  const int early = threadsOf(tray->Pid());
  ASSERT_GT(early, 0);
  ASSERT_TRUE(d.WaitFor(R"(notify \d+: Notify\{NetMap\{churn 20 of 20\}\})"));
  // Every map offers the same 100 exit nodes; once the tray has logged them
  // for all 22 maps it has applied the last one.
  EXPECT_TRUE(tray->WaitForLine("offer exit node: churn-20-", seconds(60)).has_value());
  const int late = threadsOf(tray->Pid());
  std::printf("tray threads with 1000 devices: %d after the first map, %d after 20 maps with churn\n", early,
              late);
  EXPECT_LE(late, early);

  // Device items copy their address. Identifiers go by creation and every
  // device of the first map has been replaced by now, so the items that answer
  // are the newest: search down from above the last one (an unknown
  // identifier is only logged). The clipboard is read once per click, so the
  // test never holds it while the tray writes.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  std::string clip;
  for (UINT id = 3600; id > 1000 && clip.empty(); id--) {
    click(id);
    Sleep(30);
    clip = addressOnClipboard();
  }
  EXPECT_FALSE(clip.empty()) << "no device item answered a click";
}

}  // namespace
}  // namespace wy
