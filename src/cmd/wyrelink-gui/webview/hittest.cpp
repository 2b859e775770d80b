#include "cmd/wyrelink-gui/webview/hittest.h"

namespace wy::webview {

namespace {
constexpr int kBorder = 20;
// The caption strip and the room left for the page's window buttons, restored
// and maximized (a maximized window has no resize border to make room for).
constexpr int kCaptionHeight = 50, kButtonsWidth = 140;
constexpr int kMaximizedCaptionHeight = 30, kMaximizedButtonsWidth = 120;
}  // namespace

Hit HitTest(int x, int y, ClientRect c, bool maximized) {
  if (!maximized) {
    const bool top = y<c.top + kBorder, bottom = y> c.bottom - kBorder;
    if (x < c.left + kBorder) return top ? Hit::kTopLeft : bottom ? Hit::kBottomLeft : Hit::kLeft;
    if (x > c.right - kBorder) return top ? Hit::kTopRight : bottom ? Hit::kBottomRight : Hit::kRight;
    if (top) return Hit::kTop;
    if (bottom) return Hit::kBottom;
    if (x < c.right - kButtonsWidth && y < c.top + kCaptionHeight) return Hit::kCaption;
  }
  if (x < c.right - kMaximizedButtonsWidth && y < c.top + kMaximizedCaptionHeight) return Hit::kCaption;
  return Hit::kClient;
}

}  // namespace wy::webview
