// The WebView2 backend: a top-level window hosting the control, reached
// through the loader DLL shipped beside the executable. See webview2.h.

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/win_strings.h"
#include "cmd/wyrelink-gui/webview/com_windows.h"
#include "cmd/wyrelink-gui/webview/dispatcher_windows.h"
#include "cmd/wyrelink-gui/webview/frameless_windows.h"
#include "cmd/wyrelink-gui/webview/webview2.h"
#include "cmd/wyrelink-gui/webview/webview2_com_windows.h"
#include "cmd/wyrelink-gui/webview/webview2_events_windows.h"
#include "paths/paths.h"

namespace wy::webview {

using namespace wv2;

namespace {

// How long the control may take to start before the window process gives up:
// a first start of the runtime on a slow machine takes several seconds.
constexpr ULONGLONG kStartTimeoutMs = 30000;

// How long the control may take to take in the document scripts before the
// first page loads; it has started by then, so this is quick when it works.
constexpr auto kScriptsTimeout = std::chrono::seconds(10);

constexpr wchar_t kWindowClass[] = L"WyrelinkWebView2";

// Lets the page's window.external.invoke reach the host as a web message, the
// same function the legacy engine's host object offers.
constexpr wchar_t kInvokeShim[] = L"window.external={invoke:s=>window.chrome.webview.postMessage(s)}";

using EnvironmentDone =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerDone =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2PermissionRequestedEventArgs*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptDone = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

// WebView2Loader.dll, loaded once from the executable's folder (never from the
// search path, where any folder could supply it).
struct Loader {
  GetVersionFn getVersion = nullptr;
  CreateEnvironmentFn createEnvironment = nullptr;
};

std::expected<Loader, Error> LoadLoader() {
  auto exe = paths::Executable();
  if (!exe) return std::unexpected(exe.error());
  size_t slash = exe->find_last_of("\\/");
  std::string path = JoinPath(slash == std::string::npos ? "" : exe->substr(0, slash), "WebView2Loader.dll");
  HMODULE dll = LoadLibraryExW(Utf8ToWide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) return std::unexpected(Errorf("loading %s: %v", path, LastSysError()));
  Loader l;
  l.getVersion = reinterpret_cast<GetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
  l.createEnvironment = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!l.getVersion || !l.createEnvironment) {
    FreeLibrary(dll);
    return std::unexpected(Errorf("%s lacks the WebView2 loader functions", path));
  }
  return l;  // the DLL stays loaded for the process's life
}

const std::expected<Loader, Error>& TheLoader() {
  static const std::expected<Loader, Error> loader = LoadLoader();
  return loader;
}

std::expected<std::wstring, Error> UserDataFolder() {
  auto appData = paths::RoamingAppData();
  if (!appData) return std::unexpected(appData.error());
  auto exe = paths::Executable();
  if (!exe) return std::unexpected(exe.error());
  size_t slash = exe->find_last_of("\\/");
  return Utf8ToWide(JoinPath(*appData, slash == std::string::npos ? *exe : exe->substr(slash + 1)));
}

// The outer size of a normal framed window whose client area is width × height.
SIZE FramedSize(LONG_PTR style, int width, int height) {
  RECT r{0, 0, width, height};
  AdjustWindowRect(&r, static_cast<DWORD>(style | WS_CAPTION), FALSE);
  return {r.right - r.left, r.bottom - r.top};
}

class WebView2 final : public Interface {
 public:
  explicit WebView2(std::shared_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}

  ~WebView2() override {
    if (controller_) controller_->Close();
    webview_.Reset();
    controller_.Reset();
    if (window_ && IsWindow(window_)) {
      // Detached first: closing it here must not end a later message loop.
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
    if (comInitialized_) CoUninitialize();
  }

  Error Start(bool debug) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return HrError("preparing COM for the web view", hr);
    comInitialized_ = true;
    const auto& loader = TheLoader();
    if (!loader) return loader.error();
    if (Error err = MakeWindow()) return err;
    if (Error err = StartControl(*loader)) return Errorf("%w: %v", ErrNoWebEngine, err);
    if (Error err = Configure(debug)) return Errorf("%w: %v", ErrNoWebEngine, err);
    return {};
  }

  Error Bind(std::string_view name, Binding fn) override {
    if (!bridge_) return Error::New("web view made without a bridge");
    auto stub = bridge_->Bind(name, std::move(fn));
    if (!stub) return stub.error();
    Init(*stub);
    return {};
  }

  void Destroy() override {}

  void Dispatch(std::function<void()> fn) override { dispatcher_->Post(std::move(fn)); }

  void Eval(std::string_view js) override {
    auto done = ScriptDone::Make([](HRESULT, LPCWSTR) { return S_OK; });
    webview_->ExecuteScript(Utf8ToWide(js).c_str(), done.get());
  }

  void Init(std::string_view js) override { AddScript(Utf8ToWide(js)); }

  void Navigate(std::string_view url) override {
    if (bridge_) bridge_->SetHome(url);
    // Without the shim and the stubs the page stays on its loading screen:
    // no page rather than that one; Run reports why.
    if (Error err = scripts_.Wait(kScriptsTimeout)) {
      startErr_ = Errorf("%w: %v", ErrNoWebEngine, err);
      stdlog::Printf("webview navigate: %v", startErr_);
      return;
    }
    HRESULT hr = webview_->Navigate(Utf8ToWide(url).c_str());
    if (FAILED(hr)) stdlog::Printf("webview navigate: %v", HrError("Navigate", hr));
  }

  void SetOpener(std::function<void(std::string_view url)> open) override {
    if (bridge_) bridge_->SetOpener(std::move(open));
  }

  Error Run() override {
    if (startErr_) return startErr_;
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    SetFocus(window_);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return {};
  }

  void SetSize(int width, int height, Hint hint) override {
    LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
    if (hint == Hint::kFixed) {
      style &= ~static_cast<LONG_PTR>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    } else {
      style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    }
    SetWindowLongPtrW(window_, GWL_STYLE, style);
    SIZE outer = FramedSize(style, width, height);
    switch (hint) {
      case Hint::kMin:
        minSize_ = outer;
        break;
      case Hint::kMax:
        maxSize_ = outer;
        break;
      case Hint::kNone:
      case Hint::kFixed:
        SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_FRAMECHANGED);
        break;
    }
  }

  void SetTitle(std::string_view title) override { SetWindowTextW(window_, Utf8ToWide(title).c_str()); }

  void Terminate() override {
    Dispatch([] { PostQuitMessage(0); });
  }

  void* Window() override { return window_; }

 private:
  Error MakeWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    static const bool registered = [instance] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &WebView2::WindowProc;
      wc.hInstance = instance;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));  // the program's icon, where linked in
      if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
      wc.lpszClassName = kWindowClass;
      return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return Errorf("registering the web view's window class: %v", LastSysError());
    window_ = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                              480, nullptr, nullptr, instance, this);
    if (!window_) return Errorf("creating the web view's window: %v", LastSysError());
    dispatcher_ = std::make_unique<Dispatcher>(window_);
    return {};
  }

  // Creates the environment and the controller, pumping messages until both
  // have arrived, failed, or the time is up.
  Error StartControl(const Loader& loader) {
    auto folder = UserDataFolder();
    if (!folder) return folder.error();

    // Shared with the completion handlers, which may still come after this
    // function has given up.
    struct Start {
      bool waiting = true;
      Error err;
      ComPtr<ICoreWebView2Controller> controller;
    };
    auto start = std::make_shared<Start>();
    auto fail = [start](Error err) {
      if (!start->waiting) return;
      start->waiting = false;
      start->err = std::move(err);
    };
    HWND window = window_;
    auto envDone = EnvironmentDone::Make([start, fail, window](HRESULT hr, ICoreWebView2Environment* env) {
      if (FAILED(hr) || !env) {
        fail(HrError("creating the WebView2 environment", FAILED(hr) ? hr : E_POINTER));
        return S_OK;
      }
      if (!start->waiting) return S_OK;
      auto controllerDone = ControllerDone::Make([start, fail](HRESULT hr, ICoreWebView2Controller* c) {
        if (FAILED(hr) || !c) {
          fail(HrError("creating the WebView2 control", FAILED(hr) ? hr : E_POINTER));
        } else if (!start->waiting) {
          c->Close();  // too late: the window process has given up
        } else {
          c->AddRef();
          start->controller = ComPtr<ICoreWebView2Controller>(c);
          start->waiting = false;
        }
        return S_OK;
      });
      hr = env->CreateCoreWebView2Controller(window, controllerDone.get());
      if (FAILED(hr)) fail(HrError("creating the WebView2 control", hr));
      return S_OK;
    });
    HRESULT hr = loader.createEnvironment(nullptr, folder->c_str(), nullptr, envDone.get());
    if (FAILED(hr)) return HrError("creating the WebView2 environment", hr);

    ULONGLONG deadline = GetTickCount64() + kStartTimeoutMs;
    while (start->waiting) {
      ULONGLONG now = GetTickCount64();
      if (now >= deadline) {
        fail(Errorf("the WebView2 control did not start within %d seconds", kStartTimeoutMs / 1000));
        break;
      }
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
      MSG msg;
      while (start->waiting && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop it was meant for
          fail(Error::New("the message loop ended before the WebView2 control started"));
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (start->err) return start->err;
    controller_ = std::move(start->controller);
    return {};
  }

  Error Configure(bool debug) {
    HRESULT hr = controller_->get_CoreWebView2(webview_.out());
    if (FAILED(hr) || !webview_) return HrError("reaching the WebView2 control", FAILED(hr) ? hr : E_POINTER);
    ComPtr<ICoreWebView2Settings> settings;
    hr = webview_->get_Settings(settings.out());
    if (FAILED(hr) || !settings) return HrError("reading the WebView2 settings", FAILED(hr) ? hr : E_POINTER);
    settings->put_AreDefaultContextMenusEnabled(debug ? TRUE : FALSE);
    settings->put_AreDevToolsEnabled(debug ? TRUE : FALSE);

    if (!bridge_) return Error::New("web view made without a bridge");
    EventRegistrationToken token{};
    Bridge* bridge = bridge_.get();  // lives as long as the control
    auto received =
        MessageReceived::Make([bridge](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          AnswerWebMessage(args, *bridge);
          return S_OK;
        });
    hr = webview_->add_WebMessageReceived(received.get(), &token);
    if (FAILED(hr)) return HrError("listening for the page's messages", hr);
    // The window keeps to its page's origin, in its frames too, and opens no
    // other window: without these the page could leave with the host
    // functions still bound.
    auto navigating =
        NavigationStarting::Make([bridge](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          DecideNavigation(args, *bridge);
          return S_OK;
        });
    hr = webview_->add_NavigationStarting(navigating.get(), &token);
    if (FAILED(hr)) return HrError("listening for navigations", hr);
    hr = webview_->add_FrameNavigationStarting(navigating.get(), &token);
    if (FAILED(hr)) return HrError("listening for frame navigations", hr);
    auto newWindow =
        NewWindowRequested::Make([bridge](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          RefuseNewWindow(args, *bridge);
          return S_OK;
        });
    hr = webview_->add_NewWindowRequested(newWindow.get(), &token);
    if (FAILED(hr)) return HrError("listening for new windows", hr);
    auto permission =
        PermissionRequested::Make([](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
          GrantClipboardRead(args);
          return S_OK;
        });
    hr = webview_->add_PermissionRequested(permission.get(), &token);
    if (FAILED(hr)) return HrError("listening for permission requests", hr);
    AddScript(kInvokeShim);
    Resize();
    return {};
  }

  void AddScript(const std::wstring& js) { scripts_.Add(js); }

  void Resize() {
    if (!controller_) return;
    RECT r{};
    GetClientRect(window_, &r);
    controller_->put_Bounds(r);
  }

  static LRESULT CALLBACK WindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebView2*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (!self) return DefWindowProcW(w, msg, wp, lp);
    if (self->dispatcher_ && self->dispatcher_->Handle(msg)) return 0;
    switch (msg) {
      case WM_SIZE:
        self->Resize();
        return 0;
      case WM_SETFOCUS:
        if (self->controller_) self->controller_->MoveFocus(kMoveFocusProgrammatic);
        return 0;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        if (self->minSize_.cx > 0) info->ptMinTrackSize = {self->minSize_.cx, self->minSize_.cy};
        if (self->maxSize_.cx > 0) info->ptMaxTrackSize = {self->maxSize_.cx, self->maxSize_.cy};
        return 0;
      }
      case WM_CLOSE:
        DestroyWindow(w);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
  }

  std::shared_ptr<Bridge> bridge_;
  bool comInitialized_ = false;
  HWND window_ = nullptr;
  std::unique_ptr<Dispatcher> dispatcher_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  SIZE minSize_{}, maxSize_{};  // outer sizes; zero: no bound
  DocumentScripts scripts_{
      [this](LPCWSTR js, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
        return webview_->AddScriptToExecuteOnDocumentCreated(js, done);
      }};
  Error startErr_;  // the page cannot be loaded; Run says so
};

}  // namespace

void GrantClipboardRead(ICoreWebView2PermissionRequestedEventArgs* args) {
  PermissionKind kind{};
  if (SUCCEEDED(args->get_PermissionKind(&kind)) && kind == kPermissionClipboardRead) {
    args->put_State(kPermissionAllow);
  }
}

namespace {

// A string the control hands over, as UTF-8; nullopt when the getter fails.
template <class Getter>
std::optional<std::string> comText(Getter get) {
  LPWSTR text = nullptr;
  HRESULT hr = get(&text);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && text) out = WideToUtf8(text);
  if (text) CoTaskMemFree(text);
  return out;
}

}  // namespace

void DocumentScripts::Add(const std::wstring& js) {
  auto state = state_;
  auto done = ScriptAdded::Make([state](HRESULT hr, LPCWSTR) {
    state->pending--;
    if (FAILED(hr) && !state->err) state->err = HrError("adding a document script", hr);
    return S_OK;
  });
  state->pending++;
  HRESULT hr = add_(js.c_str(), done.get());
  if (FAILED(hr)) {
    // No completion comes for a call that failed.
    state->pending--;
    if (!state->err) state->err = HrError("AddScriptToExecuteOnDocumentCreated", hr);
  }
}

Error DocumentScripts::Wait(std::chrono::milliseconds timeout) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
  while (state_->pending > 0 && !state_->err) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      return Errorf("%d document scripts not added within %d ms", state_->pending, timeout.count());
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg;
    while (state_->pending > 0 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop it was meant for
        return Error::New("the message loop ended before the document scripts were added");
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return state_->err;
}

std::optional<std::string> WebMessageText(ICoreWebView2WebMessageReceivedEventArgs* args) {
  return comText([args](LPWSTR* out) { return args->TryGetWebMessageAsString(out); });
}

void AnswerWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args, Bridge& bridge) {
  auto text = WebMessageText(args);
  if (!text) {
    // window.external.invoke passes strings only; anything else is not a call.
    stdlog::Printf("webview: ignored a web message that is not a string");
    return;
  }
  auto source = comText([args](LPWSTR* out) { return args->get_Source(out); });
  bridge.Handle(*text, source.value_or(""));
}

void DecideNavigation(ICoreWebView2NavigationStartingEventArgs* args, Bridge& bridge) {
  auto uri = comText([args](LPWSTR* out) { return args->get_Uri(out); });
  BOOL user = FALSE, redirected = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
  if (FAILED(args->get_IsRedirected(&redirected))) redirected = TRUE;
  if (!bridge.AllowNavigation(uri.value_or(""), user && !redirected)) args->put_Cancel(TRUE);
}

void RefuseNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args, Bridge& bridge) {
  args->put_Handled(TRUE);
  auto uri = comText([args](LPWSTR* out) { return args->get_Uri(out); });
  BOOL user = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
  bridge.RefuseNewWindow(uri.value_or(""), user != FALSE);
}

std::string WebView2Version(Error* err) {
  Error e;
  std::string version;
  const auto& loader = TheLoader();
  if (!loader) {
    e = loader.error();
  } else {
    LPWSTR v = nullptr;
    HRESULT hr = loader->getVersion(nullptr, &v);
    if (FAILED(hr)) {
      e = HrError("no WebView2 runtime", hr);
    } else if (!v || !*v) {
      e = Error::New("no WebView2 runtime is installed");
    } else {
      version = WideToUtf8(v);
    }
    if (v) CoTaskMemFree(v);
  }
  if (err) *err = e;
  return version;
}

std::expected<std::unique_ptr<Interface>, Error> NewWebView2(bool debug, std::shared_ptr<Bridge> bridge) {
  auto view = std::make_unique<WebView2>(std::move(bridge));
  if (Error err = view->Start(debug)) return std::unexpected(err);
  HWND window = static_cast<HWND>(view->Window());
  view->Dispatch([window] { MakeFrameless(window); });
  return view;
}

}  // namespace wy::webview
