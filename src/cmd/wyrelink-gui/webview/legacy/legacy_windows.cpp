// The legacy window's native half: the window record, the window with the
// WebBrowser control embedded through OLE, its message loop, dispatch and
// eval; and the thin wrapper above it that keeps the invoke callbacks and the
// dispatched functions.

#include <windows.h>
#include <exdisp.h>
#include <mshtml.h>
#include <oleauto.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/fmt.h"
#include "base/os.h"
#include "base/win_strings.h"
#include "cmd/wyrelink-gui/webview/com_windows.h"
#include "cmd/wyrelink-gui/webview/legacy/host_windows.h"
#include "cmd/wyrelink-gui/webview/legacy/legacy.h"
#include "cmd/wyrelink-gui/webview/legacy/native_windows.h"

namespace wy::webview::legacy {

// One window, as the native half keeps it.
struct Record {
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int resizable = 0;
  int debug = 0;
  InvokeFn invoke = nullptr;
  NavigateFn navigate = nullptr;
  HWND window = nullptr;
  Host* browser = nullptr;
  bool withControl = true;
  bool oleInitialized = false;
  // Between the loop's first step and its end: only a running loop is told
  // that the window has gone, so no stale quit message ends a later one.
  bool looping = false;
  Error* createError = nullptr;  // where WM_CREATE puts why the control failed
};

namespace {

constexpr wchar_t kClassName[] = L"WebView";

// --- The wrapper's tables, shared by all windows. ---

class nativeWindow;

struct pending {
  Record* record;
  std::function<void()> fn;
};

struct tables {
  std::mutex mu;
  std::map<Record*, nativeWindow*> windows;  // whose invoke callback a record leads to
  std::map<uintptr_t, pending> dispatches;
  uintptr_t next = 0;
};

tables& theTables() {
  static tables t;
  return t;
}

void _webviewDispatchCallback(uintptr_t n);
void _webviewExternalInvokeCallback(Record* record, std::string_view text);
bool _webviewNavigateCallback(Record* record, std::string_view url, bool newWindow, bool userInitiated);

// Frees the work still queued for a record whose window is gone.
void dropDispatches(Record* r) {
  std::map<uintptr_t, pending> dropped;  // destroyed outside the lock
  auto& t = theTables();
  std::lock_guard l(t.mu);
  for (auto it = t.dispatches.begin(); it != t.dispatches.end();) {
    if (it->second.record == r) {
      dropped.insert(t.dispatches.extract(it++));
    } else {
      ++it;
    }
  }
}

// --- The native half. ---

using Trampoline = void (*)(Record*, LPARAM);

void dispatchTrampoline(Record*, LPARAM n) { _webviewDispatchCallback(static_cast<uintptr_t>(n)); }

ComPtr<IWebBrowser2> browserOf(Record* r) {
  ComPtr<IWebBrowser2> wb;
  if (r->browser && r->browser->object) {
    r->browser->object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(wb.out()));
  }
  return wb;
}

ComPtr<IHTMLDocument2> documentOf(Record* r) {
  ComPtr<IHTMLDocument2> doc;
  auto wb = browserOf(r);
  if (!wb) return doc;
  ComPtr<IDispatch> disp;
  if (FAILED(wb->get_Document(disp.out())) || !disp) return doc;
  disp->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(doc.out()));
  return doc;
}

void fillClient(Record* r) {
  auto wb = browserOf(r);
  if (!wb) return;
  RECT c{};
  GetClientRect(r->window, &c);
  wb->put_Left(0);
  wb->put_Top(0);
  wb->put_Width(c.right);
  wb->put_Height(c.bottom);
}

// The control's connection point for its events, where it has one.
ComPtr<IConnectionPoint> eventsPoint(Host* h) {
  ComPtr<IConnectionPointContainer> points;
  ComPtr<IConnectionPoint> point;
  if (SUCCEEDED(
          h->object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(points.out()))) &&
      points) {
    points->FindConnectionPoint(DIID_DWebBrowserEvents2, point.out());
  }
  return point;
}

void releaseControl(Record* r) {
  Host* h = r->browser;
  if (!h) return;
  r->browser = nullptr;
  if (h->object && h->eventsCookie) {
    if (auto point = eventsPoint(h)) point->Unadvise(h->eventsCookie);
  }
  if (h->object) {
    h->object->Close(OLECLOSE_NOSAVE);
    h->object->SetClientSite(nullptr);
    h->object->Release();
  }
  delete h;
}

// Makes the host object and the control, showing it in place over the
// window's client area.
Error embedControl(Record* r) {
  auto* h = new Host(r->window, r, r->invoke, r->navigate);
  r->browser = h;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(CLSID_WebBrowser, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, nullptr,
                                IID_IClassFactory, reinterpret_cast<void**>(factory.out()));
  if (FAILED(hr)) return HrError("getting the WebBrowser control's class", hr);
  hr = factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(&h->object));
  if (FAILED(hr) || !h->object)
    return HrError("creating the WebBrowser control", FAILED(hr) ? hr : E_POINTER);
  hr = h->object->SetClientSite(&h->site);
  if (FAILED(hr)) return HrError("giving the control its site", hr);
  // Before the first page: a control that cannot be kept on its page is not
  // shown at all.
  auto point = eventsPoint(h);
  if (!point) return Error::New("the control offers no navigation events");
  hr = point->Advise(&h->events, &h->eventsCookie);
  if (FAILED(hr)) return HrError("listening for the control's navigations", hr);
  h->object->SetHostNames(L"My Host Name", nullptr);
  hr = OleSetContainedObject(h->object, TRUE);
  if (FAILED(hr)) return HrError("marking the control as contained", hr);
  RECT c{};
  GetClientRect(r->window, &c);
  hr = h->object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &h->site, -1, r->window, &c);
  if (FAILED(hr)) return HrError("showing the control in place", hr);
  if (!browserOf(r)) return Error::New("the control is not a web browser");
  fillClient(r);
  return {};
}

LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* r = reinterpret_cast<Record*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  if (!r) return DefWindowProcW(w, msg, wp, lp);
  switch (msg) {
    case WM_CREATE: {
      r->window = w;
      if (!r->withControl) return 0;
      if (Error err = embedControl(r)) {
        if (r->createError) *r->createError = err;
        releaseControl(r);
        return -1;
      }
      return 0;
    }
    case WM_SIZE:
      fillClient(r);
      return 0;
    case WM_DESTROY:
      releaseControl(r);
      dropDispatches(r);
      if (r->looping) PostQuitMessage(0);
      return 0;
    case kDispatchMessage:
      // Only our own trampoline runs: a message from another program cannot
      // make this window call an address of its choosing.
      if (reinterpret_cast<Trampoline>(wp) == &dispatchTrampoline) dispatchTrampoline(r, lp);
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

Error setEmulationMode() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Errorf("reading the program's path: %v", LastSysError());
  std::wstring_view exe(path, n);
  if (size_t slash = exe.find_last_of(L'\\'); slash != std::wstring_view::npos) exe.remove_prefix(slash + 1);
  HKEY key = nullptr;
  LSTATUS st =
      RegCreateKeyExW(HKEY_CURRENT_USER, kEmulationKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return Errorf("opening the browser emulation key: %v", SysError(st));
  const DWORD mode = kEmulationMode;
  st = RegSetValueExW(key, std::wstring(exe).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode),
                      sizeof mode);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS) return Errorf("setting the browser emulation mode: %v", SysError(st));
  return {};
}

BSTR newBSTR(std::string_view utf8) {
  std::wstring w = Utf8ToWide(utf8);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// Writes html into the control's (blank) document as one string.
Error writeDocument(Record* r, std::string_view html) {
  auto doc = documentOf(r);
  if (!doc) return Error::New("the control has no document");
  SAFEARRAY* lines = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  if (!lines) return Error::New("out of memory writing the page");
  VARIANT* v = nullptr;
  SafeArrayAccessData(lines, reinterpret_cast<void**>(&v));
  v->vt = VT_BSTR;
  v->bstrVal = newBSTR(html);
  SafeArrayUnaccessData(lines);
  HRESULT hr = doc->write(lines);
  SafeArrayDestroy(lines);  // frees the string with it
  if (FAILED(hr)) return HrError("writing the page", hr);
  doc->close();
  return {};
}

Error loadPage(Record* r) {
  auto wb = browserOf(r);
  if (!wb) return Error::New("no control to load the page into");
  PageLoad page = PageFor(r->url);
  // The engine cannot open data addresses: their page goes into a blank
  // document instead.
  VARIANT address;
  VariantInit(&address);
  address.vt = VT_BSTR;
  address.bstrVal = newBSTR(page.write ? "about:blank" : page.text);
  HRESULT hr = wb->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
  VariantClear(&address);
  if (FAILED(hr)) return HrError("opening the page", hr);
  if (page.write) return writeDocument(r, page.text);
  return {};
}

// The steps of WebViewCreate; the record is the window's from step 6 on.
Error initWindow(Record* r) {
  if (r->withControl) {
    if (Error err = setEmulationMode()) return err;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!instance) return Errorf("getting the module handle: %v", LastSysError());
  HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) return HrError("initialising OLE", hr);
  r->oleInitialized = true;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = instance;
  wc.lpfnWndProc = &windowProc;
  wc.lpszClassName = kClassName;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));  // the program's icon, where linked in
  RegisterClassExW(&wc);                                // registered by an earlier window: fine

  const DWORD style = r->resizable
                          ? WS_OVERLAPPEDWINDOW
                          : static_cast<DWORD>(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  RECT outer{0, 0, r->width, r->height};
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  const int outerWidth = outer.right - outer.left, outerHeight = outer.bottom - outer.top;
  RECT desktop{};
  GetClientRect(GetDesktopWindow(), &desktop);
  Point at = Centred(desktop.right - desktop.left, desktop.bottom - desktop.top, outerWidth, outerHeight);

  Error why;
  r->createError = &why;
  std::wstring title = Utf8ToWide(r->title);
  HWND w = CreateWindowExW(0, kClassName, title.c_str(), style, at.x, at.y, outerWidth, outerHeight, nullptr,
                           nullptr, instance, r);
  r->createError = nullptr;
  if (!w) {
    OleUninitialize();
    r->oleInitialized = false;
    r->window = nullptr;
    return why ? why : Errorf("creating the window: %v", LastSysError());
  }
  if (r->withControl) {
    if (Error err = loadPage(r)) return err;
  }
  SetWindowTextW(w, title.c_str());
  ShowWindow(w, SW_SHOWDEFAULT);
  UpdateWindow(w);
  SetFocus(w);
  return {};
}

// Makes the record and its window; on failure frees everything and returns
// none, with the reason in why.
Record* WebViewCreate(int width, int height, const char* title, const char* url, int resizable, int debug,
                      bool withControl, Error* why) {
  auto* r = new Record{.url = url,
                       .title = title,
                       .width = width,
                       .height = height,
                       .resizable = resizable,
                       .debug = debug,
                       .invoke = &_webviewExternalInvokeCallback,
                       .navigate = &_webviewNavigateCallback,
                       .withControl = withControl};
  if (Error err = initWindow(r)) {
    if (r->window) DestroyWindow(r->window);
    if (r->oleInitialized) OleUninitialize();
    dropDispatches(r);
    delete r;
    *why = err;
    return nullptr;
  }
  return r;
}

int WebViewLoop(Record* r, int blocking) {
  r->looping = true;
  MSG msg;
  if (blocking) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
      r->looping = false;
      return -1;
    }
  } else if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    return 0;
  }
  if (msg.message == WM_QUIT) {
    r->looping = false;
    return -1;
  }
  if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_COMMAND) {
    // The control's own keys first: Tab between elements, Ctrl+C, …
    if (r->browser && r->browser->object) {
      ComPtr<IOleInPlaceActiveObject> active;
      if (SUCCEEDED(r->browser->object->QueryInterface(IID_IOleInPlaceActiveObject,
                                                       reinterpret_cast<void**>(active.out()))) &&
          active->TranslateAccelerator(&msg) == S_OK) {
        return 0;
      }
    }
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return 0;
}

bool WebViewDispatch(Record* r, uintptr_t n) {
  return PostMessageW(r->window, kDispatchMessage, reinterpret_cast<WPARAM>(&dispatchTrampoline),
                      static_cast<LPARAM>(n)) != 0;
}

int WebViewEval(Record* r, const char* js) {
  auto doc = documentOf(r);
  if (!doc) return -1;
  ComPtr<IDispatch> script;
  if (FAILED(doc->get_Script(script.out())) || !script) return -1;
  wchar_t evalName[] = L"eval";
  LPOLESTR names[] = {evalName};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id))) return -1;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = newBSTR(EvalWrapper(js));
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT badArg = 0;
  HRESULT hr = script->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &params, &result,
                              &exception, &badArg);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  VariantClear(&result);
  VariantClear(&arg);
  return SUCCEEDED(hr) ? 0 : -1;
}

std::string WebViewLocation(Record* r) {
  auto doc = documentOf(r);
  if (!doc) return {};
  BSTR url = nullptr;
  std::string out;
  if (SUCCEEDED(doc->get_URL(&url)) && url) out = WideToUtf8(std::wstring_view(url, SysStringLen(url)));
  SysFreeString(url);
  return out;
}

void WebViewSetTitle(Record* r, const char* title) {
  if (r->window) SetWindowTextW(r->window, Utf8ToWide(title).c_str());
}

void WebViewExit(Record* r) {
  if (r->oleInitialized) OleUninitialize();
  r->oleInitialized = false;
}

void WebViewTerminate(Record*) { PostQuitMessage(0); }

HWND webview_get_window(Record* r) { return r->window; }

// --- The wrapper. ---

class nativeWindow final : public Window {
 public:
  nativeWindow(Record* r, const Settings& s)
      : r_(r), onInvoke_(s.ExternalInvokeCallback), onNavigate_(s.NavigationCallback) {
    if (!onInvoke_) onInvoke_ = [](Window&, std::string_view) {};
    auto& t = theTables();
    std::lock_guard l(t.mu);
    t.windows[r_] = this;
  }

  ~nativeWindow() override {
    {
      auto& t = theTables();
      std::lock_guard l(t.mu);
      t.windows.erase(r_);
    }
    if (r_->window && IsWindow(r_->window)) DestroyWindow(r_->window);
    dropDispatches(r_);
    WebViewExit(r_);
    delete r_;
  }

  void Run() override {
    while (Loop(true)) {
    }
    // Terminate ends the loop with the window still there: it goes first,
    // with its control, while OLE is up.
    if (r_->window && IsWindow(r_->window)) DestroyWindow(r_->window);
    WebViewExit(r_);
  }

  bool Loop(bool blocking) override { return WebViewLoop(r_, blocking ? 1 : 0) == 0; }

  void Dispatch(std::function<void()> fn) override {
    auto& t = theTables();
    uintptr_t n;
    {
      std::lock_guard l(t.mu);
      while (t.dispatches.contains(t.next)) ++t.next;
      n = t.next++;
      t.dispatches.emplace(n, pending{r_, std::move(fn)});
    }
    if (!WebViewDispatch(r_, n)) {
      // The window is gone (or its queue full): the function never runs.
      std::function<void()> dropped;
      std::lock_guard l(t.mu);
      if (auto it = t.dispatches.find(n); it != t.dispatches.end()) {
        dropped = std::move(it->second.fn);
        t.dispatches.erase(it);
      }
    }
  }

  Error Eval(std::string_view js) override {
    if (WebViewEval(r_, std::string(js).c_str()) != 0) return ErrEvaluationFailed;
    return {};
  }

  void SetTitle(std::string_view title) override { WebViewSetTitle(r_, std::string(title).c_str()); }

  void Exit() override { WebViewExit(r_); }

  // From any thread: the quit message is posted on the window's own.
  void Terminate() override {
    Dispatch([r = r_] { WebViewTerminate(r); });
  }

  void* Handle() override { return webview_get_window(r_); }

  std::string Location() override { return WebViewLocation(r_); }

  void invoke(std::string_view text) { onInvoke_(*this, text); }
  bool navigating(std::string_view url, bool newWindow, bool userInitiated) {
    return !onNavigate_ || onNavigate_(*this, url, newWindow, userInitiated);
  }

 private:
  Record* r_;
  std::function<void(Window&, std::string_view)> onInvoke_;
  std::function<bool(Window&, std::string_view, bool, bool)> onNavigate_;
};

void _webviewDispatchCallback(uintptr_t n) {
  std::function<void()> fn;
  {
    auto& t = theTables();
    std::lock_guard l(t.mu);
    auto it = t.dispatches.find(n);
    if (it == t.dispatches.end()) return;
    fn = std::move(it->second.fn);
    t.dispatches.erase(it);
  }
  fn();
}

void _webviewExternalInvokeCallback(Record* record, std::string_view text) {
  nativeWindow* w = nullptr;
  {
    auto& t = theTables();
    std::lock_guard l(t.mu);
    if (auto it = t.windows.find(record); it != t.windows.end()) w = it->second;
  }
  // Outside the lock: the callback may dispatch. The window lives on this
  // thread, so it cannot go while its callback runs.
  if (w) w->invoke(text);
}

bool _webviewNavigateCallback(Record* record, std::string_view url, bool newWindow, bool userInitiated) {
  nativeWindow* w = nullptr;
  {
    auto& t = theTables();
    std::lock_guard l(t.mu);
    if (auto it = t.windows.find(record); it != t.windows.end()) w = it->second;
  }
  // The window's first page loads before its wrapper exists: that is the
  // host's own navigation.
  return !w || w->navigating(url, newWindow, userInitiated);
}

}  // namespace

std::expected<std::unique_ptr<Window>, Error> NewWindow(const Settings& given, Control control) {
  Settings s = WithDefaults(given);
  Error why;
  Record* r = WebViewCreate(s.Width, s.Height, s.Title.c_str(), s.URL.c_str(), s.Resizable ? 1 : 0,
                            s.Debug ? 1 : 0, control == Control::kWebBrowser, &why);
  if (!r) return std::unexpected(why);
  return std::make_unique<nativeWindow>(r, s);
}

std::expected<std::unique_ptr<Window>, Error> New(const Settings& s) {
  return NewWindow(s, Control::kWebBrowser);
}

}  // namespace wy::webview::legacy
