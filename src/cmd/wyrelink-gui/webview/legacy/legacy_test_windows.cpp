// The legacy window's native half on real Win32 windows and message loops, and
// its host object's COM interfaces called as the engine calls them (under
// Wine here, which has no HTML engine: see RealEngine at the end).

#include <windows.h>
#include <exdisp.h>
#include <exdispid.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/win_strings.h"
#include "cmd/wyrelink-gui/webview/legacy/host_windows.h"
#include "cmd/wyrelink-gui/webview/legacy/legacy.h"
#include "cmd/wyrelink-gui/webview/legacy/native_windows.h"

namespace wy::webview::legacy {
namespace {

std::vector<std::string> gInvoked;
void recordInvoke(Record*, std::string_view text) { gInvoked.emplace_back(text); }

// Asks obj for iid and says which of the candidates answered (-1: none).
template <class... I>
int answeredBy(IUnknown* obj, REFIID iid, I*... candidates) {
  void* out = reinterpret_cast<void*>(1);
  HRESULT hr = obj->QueryInterface(iid, &out);
  if (FAILED(hr)) return out == nullptr && hr == E_NOINTERFACE ? -1 : -2;
  void* all[] = {static_cast<void*>(candidates)...};
  for (size_t i = 0; i < sizeof...(I); ++i) {
    if (all[i] == out) return static_cast<int>(i);
  }
  return -3;
}

struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
};

TEST(LegacyHost, AnswersTheControlAsAContainerWithoutChrome) {
  Host h(GetDesktopWindow(), nullptr, &recordInvoke);
  IOleClientSite* site = &h.site;
  IOleInPlaceSite* inPlace = &h.inPlaceSite;
  IDocHostUIHandler* doc = &h.docHost;
  EXPECT_EQ(answeredBy(site, IID_IUnknown, site, inPlace, doc), 0);
  EXPECT_EQ(answeredBy(site, IID_IOleClientSite, site, inPlace, doc), 0);
  EXPECT_EQ(answeredBy(site, IID_IOleInPlaceSite, site, inPlace, doc), 1);
  EXPECT_EQ(answeredBy(site, IID_IDocHostUIHandler, site, inPlace, doc), 2);
  EXPECT_EQ(answeredBy(site, IID_IOleContainer, site, inPlace, doc), -1);
  EXPECT_EQ(answeredBy(site, IID_IDispatch, site, inPlace, doc), -1);
  // Reached through the in-place site or the document host, the same answers.
  EXPECT_EQ(answeredBy(inPlace, IID_IDocHostUIHandler, site, inPlace, doc), 2);
  EXPECT_EQ(answeredBy(doc, IID_IOleClientSite, site, inPlace, doc), 0);

  IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
  EXPECT_EQ(site->GetContainer(&container), E_NOINTERFACE);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(site->ShowObject(), S_OK);
  EXPECT_EQ(site->SaveObject(), E_NOTIMPL);

  HWND w = nullptr;
  EXPECT_EQ(inPlace->GetWindow(&w), S_OK);
  EXPECT_EQ(w, GetDesktopWindow());
  EXPECT_EQ(inPlace->CanInPlaceActivate(), S_OK);
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* uiWindow = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT pos{}, clip{};
  OLEINPLACEFRAMEINFO info{};
  info.cb = sizeof info;
  info.cAccelEntries = 7;
  EXPECT_EQ(inPlace->GetWindowContext(&frame, &uiWindow, &pos, &clip, &info), S_OK);
  EXPECT_EQ(frame, &h.frame);
  EXPECT_EQ(uiWindow, nullptr);
  EXPECT_FALSE(info.fMDIApp);
  EXPECT_EQ(info.hwndFrame, GetDesktopWindow());
  EXPECT_EQ(info.haccel, nullptr);
  EXPECT_EQ(info.cAccelEntries, 0u);
  EXPECT_EQ(frame->SetStatusText(L"x"), S_OK);
  EXPECT_EQ(frame->InsertMenus(nullptr, nullptr), E_NOTIMPL);

  // No context menu, no 3-D border, default double-click.
  EXPECT_EQ(doc->ShowContextMenu(0, nullptr, nullptr, nullptr), S_OK);
  DOCHOSTUIINFO ui{};
  ui.cbSize = sizeof ui;
  ui.dwFlags = 0xffff;
  EXPECT_EQ(doc->GetHostInfo(&ui), S_OK);
  EXPECT_EQ(ui.dwFlags, static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER));
  EXPECT_EQ(ui.dwDoubleClick, static_cast<DWORD>(DOCHOSTUIDBLCLK_DEFAULT));
  MSG msg{};
  EXPECT_EQ(doc->TranslateAccelerator(&msg, nullptr, 0), S_FALSE);
  LPWSTR url = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(doc->TranslateUrl(0, nullptr, &url), S_FALSE);
  EXPECT_EQ(url, nullptr);
  IDispatch* external = nullptr;
  EXPECT_EQ(doc->GetExternal(&external), S_OK);
  EXPECT_EQ(external, &h.external);
}

TEST(LegacyHost, ExternalOffersOnlyInvokeWithOneString) {
  Host h(nullptr, nullptr, &recordInvoke);
  IDispatch* ext = &h.external;
  EXPECT_EQ(answeredBy(ext, IID_IDispatch, ext), 0);
  EXPECT_EQ(answeredBy(ext, IID_IOleClientSite, ext), -1);

  struct NameCase {
    const wchar_t* name;
    HRESULT hr;
    DISPID id;
  } names[] = {{L"invoke", S_OK, 4096},
               {L"Invoke", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
               {L"postMessage", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
  for (const auto& c : names) {
    std::wstring n = c.name;
    LPOLESTR p = n.data();
    DISPID id = 1;
    EXPECT_EQ(ext->GetIDsOfNames(IID_NULL, &p, 1, 0, &id), c.hr);
    EXPECT_EQ(id, c.id);
  }

  gInvoked.clear();
  auto call = [&](DISPID id, std::vector<VARIANT> args) {
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return ext->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  };
  Variant text, number, other;
  text.v.vt = VT_BSTR;
  text.v.bstrVal = SysAllocString(L"{\"id\":1,\"method\":\"h\u00e9\",\"params\":[\"\u2713\"]}");
  number.v.vt = VT_I4;
  number.v.lVal = 7;
  other.v.vt = VT_BSTR;
  other.v.bstrVal = SysAllocString(L"second");
  EXPECT_EQ(call(4096, {text.v}), S_OK);
  EXPECT_EQ(call(4096, {number.v}), S_OK);
  EXPECT_EQ(call(4096, {text.v, other.v}), S_OK);
  EXPECT_EQ(call(4096, {}), S_OK);
  EXPECT_EQ(call(4097, {text.v}), DISP_E_MEMBERNOTFOUND);
  ASSERT_EQ(gInvoked.size(), 1u);
  EXPECT_EQ(gInvoked[0], "{\"id\":1,\"method\":\"h\xc3\xa9\",\"params\":[\"\xe2\x9c\x93\"]}");
}

struct Navigation {
  std::string url;
  bool newWindow, user;
  bool operator==(const Navigation&) const = default;
};
std::vector<Navigation> gNavigations;
bool gAllow = true;
bool recordNavigation(Record*, std::string_view url, bool newWindow, bool user) {
  gNavigations.push_back({std::string(url), newWindow, user});
  return gAllow;
}

// A frame of the page, or (as the host's control) the page itself: the event
// sink only ever asks either for its identity.
struct FakeFrame : IDispatch {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IDispatch) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};

// The control's events as the engine raises them: arguments in reverse order,
// the address behind a reference, Cancel by reference.
TEST(LegacyHost, EventsAskBeforeEveryNavigationAndCancelEveryNewWindow) {
  FakeFrame page, frame;
  Host h(nullptr, nullptr, &recordInvoke, &recordNavigation);
  // Only IUnknown's first slot is ever called on the control here.
  h.object = reinterpret_cast<IOleObject*>(static_cast<IUnknown*>(&page));
  IDispatch* events = &h.events;
  EXPECT_EQ(answeredBy(events, DIID_DWebBrowserEvents2, events), 0);
  EXPECT_EQ(answeredBy(events, IID_IOleClientSite, events), -1);

  auto beforeNavigate = [&](IDispatch* target, const wchar_t* url) {
    Variant address;
    address.v.vt = VT_BSTR;
    address.v.bstrVal = SysAllocString(url);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[7];
    for (auto& a : args) VariantInit(&a);
    args[6].vt = VT_DISPATCH;
    args[6].pdispVal = target;
    args[5].vt = VT_BYREF | VT_VARIANT;
    args[5].pvarVal = &address.v;
    args[0].vt = VT_BYREF | VT_BOOL;
    args[0].pboolVal = &cancel;
    DISPPARAMS params{args, nullptr, 7, 0};
    EXPECT_EQ(events->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                             nullptr),
              S_OK);
    return cancel == VARIANT_TRUE;
  };
  auto newWindow = [&](const wchar_t* url, long flags) {
    Variant address, context;
    address.v.vt = VT_BSTR;
    address.v.bstrVal = SysAllocString(url);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    IDispatch* made = nullptr;
    VARIANT args[5];
    for (auto& a : args) VariantInit(&a);
    args[4].vt = VT_BYREF | VT_DISPATCH;
    args[4].ppdispVal = &made;
    args[3].vt = VT_BYREF | VT_BOOL;
    args[3].pboolVal = &cancel;
    args[2].vt = VT_I4;
    args[2].lVal = flags;
    args[1] = context.v;
    args[0] = address.v;
    DISPPARAMS params{args, nullptr, 5, 0};
    EXPECT_EQ(
        events->Invoke(DISPID_NEWWINDOW3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
        S_OK);
    return cancel == VARIANT_TRUE;
  };

  gNavigations.clear();
  gAllow = true;
  EXPECT_FALSE(beforeNavigate(&page, L"about:blank"));
  gAllow = false;
  EXPECT_TRUE(beforeNavigate(&page, L"https://example.com/"));
  EXPECT_TRUE(beforeNavigate(&frame, L"https://example.com/frame"));
  EXPECT_TRUE(newWindow(L"https://example.com/clicked", 0x2 | 0x4));
  gAllow = true;  // allowed or not, never a window
  EXPECT_TRUE(newWindow(L"https://example.com/popup", 0));
  EXPECT_EQ(gNavigations, (std::vector<Navigation>{{"about:blank", false, true},
                                                   {"https://example.com/", false, true},
                                                   {"https://example.com/frame", false, false},
                                                   {"https://example.com/clicked", true, true},
                                                   {"https://example.com/popup", true, false}}));

  // Events with other argument lists are not ours to judge.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(
      events->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(gNavigations.size(), 5u);
  h.object = nullptr;
}

// A window without the engine: what every machine can show.
std::unique_ptr<Window> plainWindow(Settings s = {}) {
  auto w = NewWindow(s, Control::kNone);
  EXPECT_TRUE(w.has_value()) << w.error().Message();
  return w ? std::move(*w) : nullptr;
}

TEST(LegacyNativeWindow, TakesTheDefaultSizeAndTitleAndIsCentred) {
  for (bool resizable : {true, false}) {
    Settings s;
    s.Resizable = resizable;
    auto w = plainWindow(s);
    ASSERT_TRUE(w);
    HWND h = static_cast<HWND>(w->Handle());
    wchar_t title[64]{};
    GetWindowTextW(h, title, 64);
    EXPECT_STREQ(title, L"WebView");
    RECT outer{}, desktop{};
    GetWindowRect(h, &outer);
    GetClientRect(GetDesktopWindow(), &desktop);
    // The outer size of a framed window with a 640 × 480 client area.
    RECT want{0, 0, 640, 480};
    AdjustWindowRect(&want, WS_OVERLAPPEDWINDOW, FALSE);
    EXPECT_EQ(outer.right - outer.left, want.right - want.left);
    EXPECT_EQ(outer.bottom - outer.top, want.bottom - want.top);
    EXPECT_EQ(outer.left, (desktop.right - (want.right - want.left)) / 2);
    EXPECT_EQ(outer.top, (desktop.bottom - (want.bottom - want.top)) / 2);
    LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
    EXPECT_EQ((style & WS_THICKFRAME) != 0, resizable);
    EXPECT_EQ((style & WS_MAXIMIZEBOX) != 0, resizable);
    EXPECT_NE(style & WS_MINIMIZEBOX, 0);
    w->SetTitle("Wyrelink \xe2\x9c\x93");
    GetWindowTextW(h, title, 64);
    EXPECT_STREQ(title, L"Wyrelink \u2713");
    // Without a page there is nothing to run a script in.
    EXPECT_EQ(w->Eval("1").Message(), "evaluation failed");
  }
}

TEST(LegacyNativeWindow, DispatchFromTwoThreadsRunsEachOnceInOrderOnTheWindowThread) {
  auto w = plainWindow();
  ASSERT_TRUE(w);
  constexpr int kEach = 500;
  const DWORD ui = GetCurrentThreadId();
  std::vector<int> ran[2];
  std::atomic<int> offThread{0};
  std::atomic<int> left{2 * kEach};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        w->Dispatch([&, t, i] {
          if (GetCurrentThreadId() != ui) offThread++;
          ran[t].push_back(i);
          if (--left == 0) PostMessageW(static_cast<HWND>(w->Handle()), WM_CLOSE, 0, 0);
        });
      }
    });
  }
  w->Run();  // until the last function closes the window
  threads.clear();
  EXPECT_EQ(offThread.load(), 0);
  for (const auto& r : ran) {
    ASSERT_EQ(r.size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(r[i], i);
  }
  EXPECT_FALSE(IsWindow(static_cast<HWND>(w->Handle())));

  // After the window has gone, dispatched work never runs and is freed.
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  bool late = false;
  w->Dispatch([held = std::move(held), &late] { late = true; });
  EXPECT_TRUE(watch.expired());
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_FALSE(late);
}

TEST(LegacyNativeWindow, WorkQueuedWhenTheWindowCloses) {
  auto w = plainWindow();
  ASSERT_TRUE(w);
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  w->Dispatch([&] { DestroyWindow(static_cast<HWND>(w->Handle())); });
  w->Dispatch([held = std::move(held), &ran] { ran = true; });
  w->Run();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST(LegacyNativeWindow, TerminateFromAnotherThreadEndsRun) {
  auto w = plainWindow();
  ASSERT_TRUE(w);
  std::jthread other([&] { w->Terminate(); });
  w->Run();
  // The loop ended with the window still there: Run took it down.
  EXPECT_FALSE(IsWindow(static_cast<HWND>(w->Handle())));
}

TEST(LegacyNativeWindow, IgnoresDispatchMessagesItDidNotPost) {
  auto w = plainWindow();
  ASSERT_TRUE(w);
  HWND h = static_cast<HWND>(w->Handle());
  // A message from elsewhere naming an address of its own is dropped.
  PostMessageW(h, kDispatchMessage, reinterpret_cast<WPARAM>(&ExitProcess), 0);
  PostMessageW(h, WM_CLOSE, 0, 0);
  w->Run();
  SUCCEED();
}

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The system's engine, as far as this machine has one. Wine here has no HTML
// engine: the control is made, activated in place and sized, but about:blank
// cannot be opened, so there is no document to write the page into, and the
// window must not stay. On Windows the page loads and scripts reach the host.
TEST(LegacyNativeWindow, RealEngine) {
  Settings s;
  s.URL = "data:text/html,%3Cp%20id%3Dx%3Ehi%3C/p%3E";
  std::string invoked;
  s.ExternalInvokeCallback = [&](Window&, std::string_view text) { invoked = text; };
  auto w = New(s);
  // Made or not, the program's emulation mode is set first.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kEmulationKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  wchar_t path[MAX_PATH];
  std::wstring exe(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  exe = exe.substr(exe.find_last_of(L'\\') + 1);
  DWORD mode = 0, type = 0, size = sizeof mode;
  EXPECT_EQ(RegQueryValueExW(key, exe.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&mode), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(mode, 11000u);

  if (underWine()) {
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().Message(), "the control has no document");
    EXPECT_EQ(FindWindowW(L"WebView", nullptr), nullptr);  // nothing left on screen
    // Nor in the thread's queue: a window made next runs its loop as usual.
    auto next = plainWindow();
    ASSERT_TRUE(next);
    bool ran = false;
    next->Dispatch([&] {
      ran = true;
      next->Terminate();
    });
    next->Run();
    EXPECT_TRUE(ran);
    return;
  }
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  EXPECT_FALSE((*w)->Eval("window.external.invoke(document.getElementById('x').innerHTML)"));
  EXPECT_EQ(invoked, "hi");
  EXPECT_EQ((*w)->Eval("throw new Error('x')").Message(), "evaluation failed");
}

}  // namespace
}  // namespace wy::webview::legacy
