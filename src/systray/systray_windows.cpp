// The notification area on Windows: a hidden window receives the icon's mouse
// messages and the menu's commands; menus are real popup menus.

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "base/os.h"
#include "base/strings.h"
#include "paths/paths.h"
#include "systray/native.h"
#include "systray/systray_windows.h"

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

// MENUITEMINFOW's fields that an item or a separator sets.
constexpr UINT kItemMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID | MIIM_STATE;  // 0x143
constexpr UINT kSeparatorMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE;           // 0x103

// A MENUITEMINFOW and the title it points at.
struct WinItemInfo {
  WinItemInfo() { mii.cbSize = sizeof mii; }
  // An item as it looks: its title, disabled and checked states and picture.
  WinItemInfo(uint32_t id, const ItemLook& look) : title(wide(look.title)) {
    mii.cbSize = sizeof mii;
    mii.fMask = kItemMask;
    mii.fType = MFT_STRING;
    if (!look.enabled) mii.fState |= MFS_DISABLED;
    if (look.checked) mii.fState |= MFS_CHECKED;
    mii.wID = id;
    mii.dwTypeData = title.data();
    mii.cch = static_cast<UINT>(title.size());
    if (look.picture) {
      mii.fMask |= MIIM_BITMAP;
      mii.hbmpItem = reinterpret_cast<HBITMAP>(look.picture);
    }
  }
  std::wstring title;
  MENUITEMINFOW mii = {};
};

std::optional<HMENU> lookup(std::mutex& mu, const std::map<uint32_t, HMENU>& m, uint32_t k) {
  std::lock_guard lock(mu);
  auto it = m.find(k);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

void store(std::mutex& mu, std::map<uint32_t, HMENU>& m, uint32_t k, HMENU v) {
  std::lock_guard lock(mu);
  m[k] = v;
}

class WinNative final : public Native {
 public:
  ~WinNative() override {
    if (gTray == this) gTray = nullptr;
  }

  Error Init(NativeEvents& events) override {
    events_ = &events;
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

  Error CreateRootMenu() override {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return lastError();
    MENUINFO mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_APPLYTOSUBMENUS;
    if (!SetMenuInfo(menu, &mi)) return lastError();
    store(muMenus_, menus_, 0, menu);
    return {};
  }

  Error InsertItem(uint32_t parent, uint32_t position, uint32_t id, const ItemLook& look) override {
    WinItemInfo w(id, look);
    if (auto sub = lookup(muMenus_, menus_, id)) {  // it had children before it was removed
      w.mii.fMask |= MIIM_SUBMENU;
      w.mii.hSubMenu = *sub;
    }
    return insert(menuOf(parent), position, id, w);
  }

  Error InsertSeparator(uint32_t position, uint32_t id) override {
    WinItemInfo w;
    w.mii.fMask = kSeparatorMask;
    w.mii.fType = MFT_SEPARATOR;
    w.mii.wID = id;
    return insert(menuOf(0), position, id, w);
  }

  Error UpdateItem(uint32_t parent, uint32_t id, const ItemLook& look) override {
    WinItemInfo w(id, look);
    if (!SetMenuItemInfoW(menuOf(parent), id, FALSE, &w.mii)) return lastError();
    return {};
  }

  Error RemoveItem(uint32_t parent, uint32_t id) override {
    if (!::RemoveMenu(menuOf(parent), id, MF_BYCOMMAND)) {
      if (DWORD code = GetLastError()) return SysError(static_cast<long>(code));
    }
    return {};
  }

  Error AddSubMenu(uint32_t id) override {
    HMENU menu = ::CreateMenu();
    if (!menu) return lastError();
    WinItemInfo w;
    w.mii.fMask = MIIM_SUBMENU;
    w.mii.hSubMenu = menu;
    HMENU container = lookup(muContainers_, containers_, id).value_or(nullptr);
    if (!SetMenuItemInfoW(container, id, FALSE, &w.mii)) {
      Error err = lastError();
      ::DestroyMenu(menu);
      return err;
    }
    store(muMenus_, menus_, id, menu);
    return {};
  }

  void ForgetItem(uint32_t id) override {
    {
      std::lock_guard lock(muContainers_);
      containers_.erase(id);
    }
    // An item that opened a menu is never forgotten; should one come, its
    // menu goes with it.
    std::optional<HMENU> sub;
    {
      std::lock_guard lock(muMenus_);
      if (auto it = menus_.find(id); id != 0 && it != menus_.end()) {
        sub = it->second;
        menus_.erase(it);
      }
    }
    if (sub) ::DestroyMenu(*sub);
  }

  // Entries the process keeps per item (tests): menus opened and menus
  // inserted into.
  size_t Records() {
    std::scoped_lock lock(muMenus_, muContainers_);
    return menus_.size() + containers_.size();
  }

  HMENU RootMenu() { return menuOf(0); }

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

  std::expected<Handle, Error> ItemPicture(Handle icon) override {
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

  void ShowMenu() override {
    POINT p;
    if (!GetCursorPos(&p)) p = {};
    SetForegroundWindow(window_);
    TrackPopupMenu(menuOf(0), TPM_BOTTOMALIGN, p.x, p.y, 0, window_, nullptr);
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
        if (static_cast<int32_t>(wParam) != -1) events_->OnMenuCommand(static_cast<uint32_t>(wParam));
        return 0;
      case kSystrayMessage:
        if (lParam == WM_LBUTTONUP) {
          events_->OnIconClick(true);
        } else if (lParam == WM_RBUTTONUP) {
          events_->OnIconClick(false);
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
  // The menu that item id opens (0: the root menu), or none.
  HMENU menuOf(uint32_t id) { return lookup(muMenus_, menus_, id).value_or(nullptr); }

  // Inserts by position; the menu is then where the item is found when it
  // gets a sub-menu of its own.
  Error insert(HMENU menu, uint32_t position, uint32_t id, WinItemInfo& w) {
    if (!InsertMenuItemW(menu, position, TRUE, &w.mii)) return lastError();
    store(muContainers_, containers_, id, menu);
    return {};
  }

  void endSession() {
    {
      std::lock_guard lock(muNID_);
      if (nidAdded_) Shell_NotifyIconW(NIM_DELETE, &nid_);
      nidAdded_ = false;
    }
    events_->OnExit();
  }

  NativeEvents* events_ = nullptr;
  // By item: the menu it opens (0: the root popup menu) and the menu it was
  // last inserted into. Each map has its own lock.
  std::mutex muMenus_;
  std::map<uint32_t, HMENU> menus_;
  std::mutex muContainers_;
  std::map<uint32_t, HMENU> containers_;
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

size_t MenuRecordsOf(Native& native) {
  auto* win = dynamic_cast<WinNative*>(&native);
  return win ? win->Records() : 0;
}

std::unique_ptr<Native> NewNative() { return std::make_unique<WinNative>(); }

Handle RootMenuOf(Native& native) {
  auto* win = dynamic_cast<WinNative*>(&native);
  return win ? reinterpret_cast<Handle>(win->RootMenu()) : 0;
}

}  // namespace wy::systray
