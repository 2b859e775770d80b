// Notifications on Windows: toasts through the WinRT toast notifier (from
// Windows 10 on), else a balloon tip on a temporary notification-area icon,
// else the "msg" command.

#include <windows.h>

#include <roapi.h>
#include <shellapi.h>
#include <winstring.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "base/strings.h"
#include "beeep/beeep.h"

namespace wy::beeep {

namespace {

std::wstring wide(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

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

class HString {
 public:
  explicit HString(const std::wstring& s) {
    hr_ = WindowsCreateString(s.c_str(), static_cast<UINT32>(s.size()), &h_);
  }
  ~HString() {
    if (h_) WindowsDeleteString(h_);
  }
  HSTRING get() const { return h_; }
  HRESULT status() const { return hr_; }

 private:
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
  HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return hresultError("RoInitialize", hr);
  std::string xml = "<toast><visual><binding template=\"ToastGeneric\">";
  if (!icon.empty()) xml += "<image placement=\"appLogoOverride\" src=\"" + xmlEscape(icon) + "\"/>";
  xml += "<text>" + xmlEscape(title) + "</text><text>" + xmlEscape(message) +
         "</text></binding></visual></toast>";

  HString docClass(L"Windows.Data.Xml.Dom.XmlDocument");
  Ref<IInspectableABI> doc;
  if (FAILED(hr = RoActivateInstance(docClass.get(), reinterpret_cast<IInspectable**>(&doc.p)))) {
    return hresultError("XmlDocument", hr);
  }
  Ref<IXmlDocumentIOABI> io;
  if (FAILED(hr = doc.p->QueryInterface(kIIDXmlDocumentIO, io.out())))
    return hresultError("IXmlDocumentIO", hr);
  HString content(wide(xml));
  if (FAILED(hr = io.p->LoadXml(content.get()))) return hresultError("LoadXml", hr);
  Ref<IInspectableABI> xmlDoc;
  if (FAILED(hr = doc.p->QueryInterface(kIIDXmlDocument, xmlDoc.out())))
    return hresultError("IXmlDocument", hr);

  HString managerClass(L"Windows.UI.Notifications.ToastNotificationManager");
  Ref<IToastNotificationManagerStaticsABI> manager;
  if (FAILED(hr = RoGetActivationFactory(managerClass.get(), kIIDToastNotificationManagerStatics,
                                         manager.out()))) {
    return hresultError("ToastNotificationManager", hr);
  }
  HString id(wide(appID));
  Ref<IToastNotifierABI> notifier;
  if (FAILED(hr = manager.p->CreateToastNotifierWithId(id.get(), &notifier.p))) {
    return hresultError("CreateToastNotifierWithId", hr);
  }
  HString toastClass(L"Windows.UI.Notifications.ToastNotification");
  Ref<IToastNotificationFactoryABI> factory;
  if (FAILED(hr = RoGetActivationFactory(toastClass.get(), kIIDToastNotificationFactory, factory.out()))) {
    return hresultError("ToastNotification", hr);
  }
  Ref<IInspectableABI> toast;
  if (FAILED(hr = factory.p->CreateToastNotification(xmlDoc.p, &toast.p))) {
    return hresultError("CreateToastNotification", hr);
  }
  if (FAILED(hr = notifier.p->Show(toast.p))) return hresultError("Show", hr);
  return {};
}

// Runs a command line with its window hidden and waits for it; its standard
// output is returned when out is given.
Error runHidden(const std::wstring& app, std::wstring cmdline, std::string* out) {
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
  BOOL ok = CreateProcessW(app.empty() ? nullptr : app.c_str(), cmdline.data(), nullptr, nullptr,
                           out != nullptr, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  Error err = ok ? Error{} : LastSysError();
  if (writeEnd) CloseHandle(writeEnd);
  if (ok) {
    if (out) {
      char buf[4096];
      DWORD n;
      while (::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
        out->append(static_cast<const char*>(buf), static_cast<size_t>(n));
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (code != 0) err = Error::New(Sprintf("exit status %d", code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  if (readEnd) CloseHandle(readEnd);
  return err;
}

constexpr UINT kBalloonIconId = 1;
LRESULT CALLBACK balloonWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

Error showBalloon(std::string_view title, std::string_view message, std::string_view icon) {
  // The temporary icon lives on a task of its own: created there, its messages
  // pumped for 3 seconds, then removed.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool created = false;
    Error err;
    NOTIFYICONDATAW nid = {};
  };
  auto shared = std::make_shared<Shared>();
  std::wstring iconPath = wide(icon), tip = wide(title);
  std::thread([shared, iconPath, tip] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = balloonWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"BeeepBalloon";
    RegisterClassExW(&wc);  // already registered by an earlier balloon is fine
    HWND window =
        CreateWindowExW(0, L"BeeepBalloon", L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    NOTIFYICONDATAW nid = {};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = kBalloonIconId;
    nid.uFlags = NIF_ICON | NIF_TIP;
    nid.hIcon = iconPath.empty() ? nullptr
                                 : static_cast<HICON>(LoadImageW(nullptr, iconPath.c_str(), IMAGE_ICON, 0, 0,
                                                                 LR_LOADFROMFILE | LR_DEFAULTSIZE));
    if (!nid.hIcon) nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wcsncpy(nid.szTip, tip.c_str(), std::size(nid.szTip) - 1);
    Error err;
    if (!window) {
      err = LastSysError();
    } else if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
      err = Error::New("Shell_NotifyIcon: could not add the icon");
    }
    {
      std::lock_guard lock(shared->mu);
      shared->created = true;
      shared->err = err;
      shared->nid = nid;
    }
    shared->cv.notify_all();
    if (err) {
      if (window) DestroyWindow(window);
      return;
    }
    DWORD deadline = GetTickCount() + 3000;
    for (DWORD now = GetTickCount(); now < deadline; now = GetTickCount()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, deadline - now, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    Shell_NotifyIconW(NIM_DELETE, &nid);
    DestroyWindow(window);
  }).detach();

  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return shared->created; });
  if (shared->err) return shared->err;
  NOTIFYICONDATAW nid = shared->nid;
  lock.unlock();
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_INFO;
  wcsncpy(nid.szInfoTitle, wide(title).c_str(), std::size(nid.szInfoTitle) - 1);
  wcsncpy(nid.szInfo, wide(message).c_str(), std::size(nid.szInfo) - 1);
  if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) return Error::New("Shell_NotifyIcon: could not show the balloon");
  return {};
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

  std::expected<std::string, Error> startApps() override {
    std::string out;
    if (Error err = runHidden(L"", L"powershell -NoProfile Get-StartApps", &out)) return std::unexpected(err);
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
    wchar_t path[MAX_PATH];
    if (!SearchPathW(nullptr, L"msg", L".exe", MAX_PATH, path, nullptr)) {
      return Error::New("exec: \"msg\": executable file not found in %PATH%");
    }
    std::string text = std::string(title) + "\n\n" + std::string(message);
    std::wstring line = L"msg * /TIME:3 \"" + wide(text) + L"\"";
    return runHidden(path, line, nullptr);
  }
};

}  // namespace

Error Notify(std::string_view title, std::string_view message, std::string_view appIcon) {
  static WindowsPlatform platform;
  static detail::Probe probe;
  return detail::notifyWith(platform, probe, title, message, appIcon);
}

}  // namespace wy::beeep
