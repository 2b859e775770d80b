#include "cmd/wyrelink-gui/lib/renderer/webview/hit_test.h"

namespace wy::webview {

namespace {
constexpr int kBorder = 20;
// The page draws its window buttons in the top right corner: the drag strip
// stops short of them.
constexpr int kCaptionHeight = 50, kButtonsWidth = 140;
constexpr int kMaximizedCaptionHeight = 30, kMaximizedButtonsWidth = 120;
}  // namespace

Hit HitTest(int x, int y, ClientRect r, bool maximized) {
  if (!maximized) {
    bool top = y<r.top + kBorder, bottom = y> r.bottom - kBorder;
    if (x < r.left + kBorder) return top ? Hit::kTopLeft : bottom ? Hit::kBottomLeft : Hit::kLeft;
    if (x > r.right - kBorder) return top ? Hit::kTopRight : bottom ? Hit::kBottomRight : Hit::kRight;
    if (top) return Hit::kTop;
    if (bottom) return Hit::kBottom;
    if (x < r.right - kButtonsWidth && y < r.top + kCaptionHeight) return Hit::kCaption;
  }
  if (x < r.right - kMaximizedButtonsWidth && y < r.top + kMaximizedCaptionHeight) return Hit::kCaption;
  return Hit::kClient;
}

}  // namespace wy::webview
