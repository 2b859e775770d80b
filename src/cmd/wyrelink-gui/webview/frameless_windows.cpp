#include <windows.h>

#include "cmd/wyrelink-gui/webview/frameless_windows.h"
#include "cmd/wyrelink-gui/webview/hittest.h"

namespace wy::webview {

namespace {

// The window property that keeps the replaced procedure.
constexpr wchar_t kOldProc[] = L"wy.frameless.proc";

LRESULT HitCode(Hit h) {
  switch (h) {
    case Hit::kCaption:
      return HTCAPTION;
    case Hit::kLeft:
      return HTLEFT;
    case Hit::kRight:
      return HTRIGHT;
    case Hit::kTop:
      return HTTOP;
    case Hit::kBottom:
      return HTBOTTOM;
    case Hit::kTopLeft:
      return HTTOPLEFT;
    case Hit::kTopRight:
      return HTTOPRIGHT;
    case Hit::kBottomLeft:
      return HTBOTTOMLEFT;
    case Hit::kBottomRight:
      return HTBOTTOMRIGHT;
    case Hit::kClient:
      break;
  }
  return HTCLIENT;
}

LRESULT CALLBACK FramelessProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto old = reinterpret_cast<WNDPROC>(GetPropW(w, kOldProc));
  switch (msg) {
    case WM_NCCALCSIZE:
      if (wp) {
        // The client area is the whole window, less one pixel at the right and
        // bottom, which keeps the system from treating it as full screen.
        auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
        p->rgrc[0].right -= 1;
        p->rgrc[0].bottom -= 1;
      }
      return 0;
    case WM_NCACTIVATE:
      return 1;  // nothing to redraw: there is no frame
    case WM_NCHITTEST: {
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      ScreenToClient(w, &pt);
      RECT rc{};
      GetClientRect(w, &rc);
      return HitCode(HitTest(pt.x, pt.y, {rc.left, rc.top, rc.right, rc.bottom}, IsZoomed(w) != FALSE));
    }
    case WM_NCDESTROY:
      // The window is going: give it back its own procedure for the last word.
      RemovePropW(w, kOldProc);
      SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
      break;
  }
  return CallWindowProcW(old, w, msg, wp, lp);
}

}  // namespace

void MakeFrameless(HWND window) {
  if (GetPropW(window, kOldProc)) return;
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION));
  LONG_PTR old = GetWindowLongPtrW(window, GWLP_WNDPROC);
  SetPropW(window, kOldProc, reinterpret_cast<HANDLE>(old));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FramelessProc));
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
}

}  // namespace wy::webview
