#pragma once

// Where a point falls in the frameless window: the outer 20 pixels resize it
// (not when maximized), the top strip without the page's window buttons on
// its right drags it, the rest is the page.

namespace wy::webview {

enum class Hit {
  kClient,
  kCaption,
  kLeft,
  kRight,
  kTop,
  kBottom,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
};

struct ClientRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// x and y are in client coordinates, like r.
Hit HitTest(int x, int y, ClientRect r, bool maximized);

}  // namespace wy::webview
