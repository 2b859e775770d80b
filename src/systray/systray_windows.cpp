// The notification area on Windows: a hidden window receives the icon's mouse
// messages and the menu's commands; menus are real popup menus.

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <mutex>

#include "base/os.h"
#include "base/strings.h"
#include "paths/paths.h"
#include "systray/native.h"

namespace wy::systray {

namespace {

constexpr UINT kSystrayMessage = WM_USER + 1;  // 1025
constexpr UINT kIconId = 100;
constexpr wchar_t kClassName[] = L"SystrayClass";

std::wstring wide(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

Error lastError() { return LastSysError(); }

class WinNative;
WinNative* gTray = nullptr;  // the window procedure's way back; one tray per process

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A MENUITEMINFOW and the title it points at.
struct WinItemInfo {
  explicit WinItemInfo(const MenuItemInfo& in) : title(wide(in.title)) {
    mii.cbSize = sizeof mii;
    mii.fMask = in.mask;
    mii.fType = in.type;
    mii.fState = in.state;
    mii.wID = in.id;
    mii.dwTypeData = title.data();
    mii.cch = static_cast<UINT>(title.size());
    mii.hSubMenu = reinterpret_cast<HMENU>(in.submenu);
    mii.hbmpItem = reinterpret_cast<HBITMAP>(in.bitmap);
  }
  std::wstring title;
  MENUITEMINFOW mii = {};
};

class WinNative final : public Native {
 public:
  Error Init() override {
    gTray = this;
    wmTaskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    instance_ = GetModuleHandleW(nullptr);
    if (!instance_) return lastError();
    icon_ = LoadIconW(nullptr, IDI_APPLICATION);
    if (!icon_) return lastError();
    cursor_ = LoadCursorW(nullptr, IDC_ARROW);
    if (!cursor_) return lastError();

    wcex_.cbSize = sizeof wcex_;
    wcex_.style = CS_HREDRAW | CS_VREDRAW;
    wcex_.lpfnWndProc = wndProc;
    wcex_.hInstance = instance_;
    wcex_.hIcon = icon_;
    wcex_.hIconSm = icon_;
    wcex_.hCursor = cursor_;
    wcex_.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wcex_.lpszClassName = kClassName;
    if (!RegisterClassExW(&wcex_)) return lastError();

    window_ = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance_, nullptr);
    if (!window_) return lastError();
    ShowWindow(window_, SW_HIDE);
    UpdateWindow(window_);

    std::lock_guard lock(muNID_);
    nid_.cbSize = sizeof nid_;
    nid_.hWnd = window_;
    nid_.uID = kIconId;
    nid_.uFlags = NIF_MESSAGE;
    nid_.uCallbackMessage = kSystrayMessage;
    if (!Shell_NotifyIconW(NIM_ADD, &nid_)) return lastError();
    nidAdded_ = true;
    return {};
  }

  std::expected<Handle, Error> CreatePopupMenu() override {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return std::unexpected(lastError());
    MENUINFO mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_APPLYTOSUBMENUS;
    if (!SetMenuInfo(menu, &mi)) return std::unexpected(lastError());
    return reinterpret_cast<Handle>(menu);
  }

  std::expected<Handle, Error> CreateMenu() override {
    HMENU menu = ::CreateMenu();
    if (!menu) return std::unexpected(lastError());
    return reinterpret_cast<Handle>(menu);
  }

  void DestroyMenu(Handle menu) override { ::DestroyMenu(reinterpret_cast<HMENU>(menu)); }

  Error InsertItem(Handle menu, uint32_t position, const MenuItemInfo& info) override {
    WinItemInfo w(info);
    if (!InsertMenuItemW(reinterpret_cast<HMENU>(menu), position, TRUE, &w.mii)) return lastError();
    return {};
  }

  Error SetItemInfo(Handle menu, uint32_t id, const MenuItemInfo& info) override {
    WinItemInfo w(info);
    if (!SetMenuItemInfoW(reinterpret_cast<HMENU>(menu), id, FALSE, &w.mii)) return lastError();
    return {};
  }

  Error RemoveItem(Handle menu, uint32_t id) override {
    if (!::RemoveMenu(reinterpret_cast<HMENU>(menu), id, MF_BYCOMMAND)) {
      if (DWORD code = GetLastError()) return SysError(static_cast<long>(code));
    }
    return {};
  }

  // The user's own temporary folder: no other user can plant a picture there.
  std::string IconFileDir() override { return paths::TempDir(); }
  std::expected<Handle, Error> LoadIconFromBytes(std::span<const uint8_t>) override {
    return std::unexpected(Error::New("icons load from files here"));
  }

  std::expected<Handle, Error> LoadIconFromFile(const std::string& path) override {
    HANDLE h = LoadImageW(nullptr, wide(path).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
    if (!h) return std::unexpected(lastError());
    return reinterpret_cast<Handle>(h);
  }

  std::expected<Handle, Error> IconToBitmap(Handle icon) override {
    HDC screen = GetDC(nullptr);
    if (!screen) return std::unexpected(lastError());
    HDC mem = CreateCompatibleDC(screen);
    if (!mem) {
      Error err = lastError();
      ReleaseDC(nullptr, screen);
      return std::unexpected(err);
    }
    int cx = GetSystemMetrics(SM_CXSMICON);
    int cy = GetSystemMetrics(SM_CYSMICON);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, cx, cy);
    Error err;
    if (!bitmap) {
      err = lastError();
    } else {
      HGDIOBJ previous = SelectObject(mem, bitmap);
      if (!DrawIconEx(mem, 0, 0, reinterpret_cast<HICON>(icon), cx, cy, 0, nullptr, DI_NORMAL))
        err = lastError();
      SelectObject(mem, previous);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    if (err) {
      if (bitmap) DeleteObject(bitmap);
      return std::unexpected(err);
    }
    return reinterpret_cast<Handle>(bitmap);
  }

  void DeleteBitmap(Handle bitmap) override { DeleteObject(reinterpret_cast<HBITMAP>(bitmap)); }

  Error SetNotifyIcon(Handle icon) override {
    std::lock_guard lock(muNID_);
    nid_.hIcon = reinterpret_cast<HICON>(icon);
    nid_.uFlags |= NIF_ICON;
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid_)) return lastError();
    return {};
  }

  Error SetNotifyTip(const std::u16string& tip) override {
    std::lock_guard lock(muNID_);
    size_t n = std::min(tip.size(), std::size(nid_.szTip) - 1);
    std::memcpy(nid_.szTip, tip.data(), n * sizeof(wchar_t));
    nid_.szTip[n] = 0;
    nid_.uFlags |= NIF_TIP;
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid_)) return lastError();
    return {};
  }

  void ShowMenu(Handle root) override {
    POINT p;
    if (!GetCursorPos(&p)) p = {};
    SetForegroundWindow(window_);
    TrackPopupMenu(reinterpret_cast<HMENU>(root), TPM_BOTTOMALIGN, p.x, p.y, 0, window_, nullptr);
  }

  void PostClose() override { PostMessageW(window_, WM_CLOSE, 0, 0); }

  Error Loop() override {
    MSG msg;
    for (;;) {
      BOOL r = GetMessageW(&msg, nullptr, 0, 0);
      if (r == -1) return lastError();
      if (r == 0) return {};
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
      case WM_DESTROY:
        endSession();
        PostQuitMessage(0);
        return 0;
      case WM_ENDSESSION:
        endSession();
        return 0;
      case WM_CLOSE:
        DestroyWindow(hwnd);
        UnregisterClassW(kClassName, instance_);
        return 0;
      case WM_COMMAND:
        if (static_cast<int32_t>(wParam) != -1) detail::OnMenuCommand(static_cast<uint32_t>(wParam));
        return 0;
      case kSystrayMessage:
        if (lParam == WM_LBUTTONUP) {
          detail::OnIconClick(true);
        } else if (lParam == WM_RBUTTONUP) {
          detail::OnIconClick(false);
        }
        return 0;
    }
    if (msg == wmTaskbarCreated_ && wmTaskbarCreated_ != 0) {
      std::lock_guard lock(muNID_);
      Shell_NotifyIconW(NIM_ADD, &nid_);  // the shell restarted: the icon returns as it was
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

 private:
  void endSession() {
    {
      std::lock_guard lock(muNID_);
      if (nidAdded_) Shell_NotifyIconW(NIM_DELETE, &nid_);
      nidAdded_ = false;
    }
    detail::OnExit();
  }

  HINSTANCE instance_ = nullptr;
  HICON icon_ = nullptr;
  HCURSOR cursor_ = nullptr;
  HWND window_ = nullptr;
  std::mutex muNID_;
  NOTIFYICONDATAW nid_ = {};
  bool nidAdded_ = false;
  WNDCLASSEXW wcex_ = {};
  UINT wmTaskbarCreated_ = 0;
};

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!gTray) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return gTray->Proc(hwnd, msg, wParam, lParam);
}

}  // namespace

std::unique_ptr<Native> NewNative() { return std::make_unique<WinNative>(); }

}  // namespace wy::systray
