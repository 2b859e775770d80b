#pragma once

// Where a pointer is on the frameless window: the outer 20 pixels resize it,
// the top strip of the page (50 pixels, 30 when maximized) drags it except for
// its right-hand part where the page draws its window buttons, and the rest
// belongs to the page. Each platform maps the answer to its own resize and
// move operations.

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

// The client area in the same coordinates as the point; right and bottom
// are one past the last pixel.
struct ClientRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

Hit HitTest(int x, int y, ClientRect client, bool maximized);

}  // namespace wy::webview
