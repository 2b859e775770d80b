// Notifications on Windows: toasts through the WinRT toast notifier (from
// Windows 10 on), else a balloon tip on a temporary notification-area icon,
// else the "msg" command.

#include <windows.h>

#include <roapi.h>
#include <shellapi.h>
#include <winstring.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/timer.h"
#include "base/win_strings.h"
#include "beeep/beeep.h"
#include "util/desktop/desktop.h"
#include "util/winutil/system_dll.h"

namespace wy::beeep {

namespace {

Error hresultError(const char* what, HRESULT hr) {
  return Error::New(Sprintf("%s: HRESULT 0x%08x", what, static_cast<uint32_t>(hr)));
}

// The WinRT interfaces a toast needs, as documented (Windows.UI.Notifications
// and Windows.Data.Xml.Dom); MinGW ships no headers for them.
struct IInspectableABI : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(int*) = 0;
};
struct IToastNotifierABI : IInspectableABI {
  virtual HRESULT STDMETHODCALLTYPE Show(IInspectableABI* notification) = 0;
};
struct IToastNotificationManagerStaticsABI : IInspectableABI {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifierABI**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, IToastNotifierABI**) = 0;
};
struct IToastNotificationFactoryABI : IInspectableABI {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectableABI* content, IInspectableABI**) = 0;
};
struct IXmlDocumentIOABI : IInspectableABI {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

constexpr IID kIIDToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
constexpr IID kIIDToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kIIDXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID kIIDXmlDocument = {
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};

// The WinRT functions toasts need. combase.dll has them from Windows 8 on;
// they are bound when the first toast is due, so that the program still
// starts on Windows 7, where notifications are balloons.
struct WinRT {
  decltype(&::RoInitialize) roInitialize;
  decltype(&::RoActivateInstance) roActivateInstance;
  decltype(&::RoGetActivationFactory) roGetActivationFactory;
  decltype(&::WindowsCreateString) windowsCreateString;
  decltype(&::WindowsDeleteString) windowsDeleteString;
};

template <class F>
Error bindWinRT(F* out, const char* name) {
  auto p = util::winutil::FindSystemProc(L"combase.dll", name);
  if (!p) return p.error();
  *out = reinterpret_cast<F>(*p);
  return {};
}

std::expected<const WinRT*, Error> winRT() {
  static const std::expected<WinRT, Error> bound = []() -> std::expected<WinRT, Error> {
    WinRT f{};
    for (Error err :
         {bindWinRT(&f.roInitialize, "RoInitialize"), bindWinRT(&f.roActivateInstance, "RoActivateInstance"),
          bindWinRT(&f.roGetActivationFactory, "RoGetActivationFactory"),
          bindWinRT(&f.windowsCreateString, "WindowsCreateString"),
          bindWinRT(&f.windowsDeleteString, "WindowsDeleteString")}) {
      if (err) return std::unexpected(err);
    }
    return f;
  }();
  if (!bound) return std::unexpected(bound.error());
  return &*bound;
}

class HString {
 public:
  HString(const WinRT& rt, const std::wstring& s) : rt_(rt) {
    hr_ = rt_.windowsCreateString(s.c_str(), static_cast<UINT32>(s.size()), &h_);
  }
  ~HString() {
    if (h_) rt_.windowsDeleteString(h_);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HSTRING get() const { return h_; }
  HRESULT status() const { return hr_; }

 private:
  const WinRT& rt_;
  HSTRING h_ = nullptr;
  HRESULT hr_;
};

template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
};

std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

Error showToast(const std::string& appID, std::string_view title, std::string_view message,
                const std::string& icon) {
  auto bound = winRT();
  if (!bound) return bound.error();
  const WinRT& rt = **bound;
  HRESULT hr = rt.roInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return hresultError("RoInitialize", hr);
  std::string xml = "<toast><visual><binding template=\"ToastGeneric\">";
  if (!icon.empty()) xml += "<image placement=\"appLogoOverride\" src=\"" + xmlEscape(icon) + "\"/>";
  xml += "<text>" + xmlEscape(title) + "</text><text>" + xmlEscape(message) +
         "</text></binding></visual></toast>";

  HString docClass(rt, L"Windows.Data.Xml.Dom.XmlDocument");
  Ref<IInspectableABI> doc;
  if (FAILED(hr = rt.roActivateInstance(docClass.get(), reinterpret_cast<IInspectable**>(&doc.p)))) {
    return hresultError("XmlDocument", hr);
  }
  Ref<IXmlDocumentIOABI> io;
  if (FAILED(hr = doc.p->QueryInterface(kIIDXmlDocumentIO, io.out())))
    return hresultError("IXmlDocumentIO", hr);
  HString content(rt, Utf8ToWide(xml));
  if (FAILED(hr = io.p->LoadXml(content.get()))) return hresultError("LoadXml", hr);
  Ref<IInspectableABI> xmlDoc;
  if (FAILED(hr = doc.p->QueryInterface(kIIDXmlDocument, xmlDoc.out())))
    return hresultError("IXmlDocument", hr);

  HString managerClass(rt, L"Windows.UI.Notifications.ToastNotificationManager");
  Ref<IToastNotificationManagerStaticsABI> manager;
  if (FAILED(hr = rt.roGetActivationFactory(managerClass.get(), kIIDToastNotificationManagerStatics,
                                            manager.out()))) {
    return hresultError("ToastNotificationManager", hr);
  }
  HString id(rt, Utf8ToWide(appID));
  Ref<IToastNotifierABI> notifier;
  if (FAILED(hr = manager.p->CreateToastNotifierWithId(id.get(), &notifier.p))) {
    return hresultError("CreateToastNotifierWithId", hr);
  }
  HString toastClass(rt, L"Windows.UI.Notifications.ToastNotification");
  Ref<IToastNotificationFactoryABI> factory;
  if (FAILED(hr = rt.roGetActivationFactory(toastClass.get(), kIIDToastNotificationFactory, factory.out()))) {
    return hresultError("ToastNotification", hr);
  }
  Ref<IInspectableABI> toast;
  if (FAILED(hr = factory.p->CreateToastNotification(xmlDoc.p, &toast.p))) {
    return hresultError("CreateToastNotification", hr);
  }
  if (FAILED(hr = notifier.p->Show(toast.p))) return hresultError("Show", hr);
  return {};
}

// How long the programs run for a notification may take before they are
// stopped. PowerShell's first start on a slow machine takes seconds.
constexpr std::chrono::milliseconds kStartAppsLimit{15000};
constexpr std::chrono::milliseconds kMsgLimit{10000};
// How long a balloon's temporary icon stays.
constexpr DWORD kBalloonMillis = 3000;

// A started program and the job that holds it and whatever it starts, so
// that all of them can be stopped at once.
struct Child {
  HANDLE process = nullptr, job = nullptr;
  std::atomic<bool> stopped{false};
  ~Child() {
    if (process) CloseHandle(process);
    if (job) CloseHandle(job);
  }
  void stop() {
    stopped = true;
    if (!job || !TerminateJobObject(job, 1)) TerminateProcess(process, 1);
  }
};

constexpr UINT kBalloonIconId = 1;
LRESULT CALLBACK balloonWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Shows a balloon on a temporary icon of its own and removes the icon after
// 3 seconds, pumping the icon window's messages meanwhile on this thread (the
// notification worker): no thread of its own per balloon.
Error showBalloon(std::string_view title, std::string_view message, std::string_view icon) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = balloonWndProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"BeeepBalloon";
  RegisterClassExW(&wc);  // already registered by an earlier balloon is fine
  HWND window = CreateWindowExW(0, L"BeeepBalloon", L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!window) return LastSysError();
  std::wstring iconPath = Utf8ToWide(icon);
  NOTIFYICONDATAW nid = {};
  nid.cbSize = sizeof nid;
  nid.hWnd = window;
  nid.uID = kBalloonIconId;
  nid.uFlags = NIF_ICON | NIF_TIP;
  nid.hIcon = iconPath.empty() ? nullptr
                               : static_cast<HICON>(LoadImageW(nullptr, iconPath.c_str(), IMAGE_ICON, 0, 0,
                                                               LR_LOADFROMFILE | LR_DEFAULTSIZE));
  if (!nid.hIcon) nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wcsncpy(nid.szTip, Utf8ToWide(title).c_str(), std::size(nid.szTip) - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
    DestroyWindow(window);
    return Error::New("Shell_NotifyIcon: could not add the icon");
  }
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_INFO;
  wcsncpy(nid.szInfoTitle, Utf8ToWide(title).c_str(), std::size(nid.szInfoTitle) - 1);
  wcsncpy(nid.szInfo, Utf8ToWide(message).c_str(), std::size(nid.szInfo) - 1);
  Error err;
  if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) {
    err = Error::New("Shell_NotifyIcon: could not show the balloon");
  } else {
    DWORD start = GetTickCount();
    for (DWORD spent = 0; spent < kBalloonMillis; spent = GetTickCount() - start) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, kBalloonMillis - spent, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  Shell_NotifyIconW(NIM_DELETE, &nid);
  DestroyWindow(window);
  return err;
}

class WindowsPlatform final : public detail::Platform {
 public:
  std::optional<uint32_t> majorVersion() override {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    LONG r = RegQueryValueExW(key, L"CurrentMajorVersionNumber", nullptr, &type,
                              reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
  }

  Error toastSupport() override {
    Error err = detail::toastFunctions();
    if (err) stdlog::Printf("beeep: no toasts here, notifications use balloons: %v", err);
    return err;
  }

  std::expected<std::string, Error> startApps() override {
    std::string out;
    if (Error err =
            detail::runProgram(util::desktop::SystemProgram("WindowsPowerShell\\v1.0\\powershell.exe"),
                               {"-NoProfile", "Get-StartApps"}, kStartAppsLimit, &out)) {
      return std::unexpected(err);
    }
    return out;
  }

  Error toast(const std::string& appID, std::string_view title, std::string_view message,
              const std::string& icon) override {
    return showToast(appID, title, message, icon);
  }

  Error balloon(std::string_view title, std::string_view message, std::string_view icon) override {
    return showBalloon(title, message, icon);
  }

  Error msg(std::string_view title, std::string_view message) override {
    std::string text = std::string(title) + "\n\n" + std::string(message);
    return detail::runProgram(util::desktop::SystemProgram("msg.exe"), {"*", "/TIME:3", text}, kMsgLimit,
                              nullptr);
  }
};

}  // namespace

namespace detail {

Error toastFunctions() {
  auto bound = winRT();
  return bound ? Error{} : bound.error();
}

Error runProgram(const std::string& path, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit, std::string* out) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring app = Utf8ToWide(path), cmdline = Utf8ToWide(util::desktop::CommandLine(argv));
  auto child = std::make_shared<Child>();
  if ((child->job = CreateJobObjectW(nullptr, nullptr))) {
    // Closing the job (when the last reference goes) ends what is left in it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(child->job, JobObjectExtendedLimitInformation, &info, sizeof info);
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (out) {
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return LastSysError();
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | (out ? STARTF_USESTDHANDLES : 0);
  si.wShowWindow = SW_HIDE;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi = {};
  // Suspended until it is in the job, so nothing it starts escapes the job.
  BOOL ok = CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, out != nullptr,
                           CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
  Error startErr = ok ? Error{} : LastSysError();
  if (writeEnd) CloseHandle(writeEnd);
  if (!ok) {
    if (readEnd) CloseHandle(readEnd);
    return Errorf("exec: %q: %w", path, startErr);
  }
  child->process = pi.hProcess;
  if (child->job && !AssignProcessToJobObject(child->job, pi.hProcess)) {
    CloseHandle(child->job);  // the job cannot hold it (an older system's nested job): stop the process alone
    child->job = nullptr;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  // A hung program never closes its output: the timer stops it, which ends
  // the read.
  auto deadline = std::chrono::steady_clock::now() + limit;
  Timer stopper = AfterFunc(limit, [child] { child->stop(); });
  if (out) {
    char buf[4096];
    DWORD n;
    while (::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
      out->append(static_cast<const char*>(buf), static_cast<size_t>(n));
    CloseHandle(readEnd);
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (WaitForSingleObject(child->process, static_cast<DWORD>(std::max<int64_t>(left.count(), 0))) ==
      WAIT_TIMEOUT) {
    child->stop();
    WaitForSingleObject(child->process, INFINITE);  // ends at once: it was terminated
  }
  stopper.Stop();
  if (child->stopped) return Errorf("exec: %q: stopped after %d ms", path, static_cast<int>(limit.count()));
  DWORD code = 0;
  GetExitCodeProcess(child->process, &code);
  if (code != 0) return Error::New(Sprintf("exit status %d", code));
  return {};
}

Error show(const Note& note) {
  static WindowsPlatform platform;
  static Probe probe;
  return notifyWith(platform, probe, note.title, note.message, note.icon);
}

}  // namespace detail

}  // namespace wy::beeep
