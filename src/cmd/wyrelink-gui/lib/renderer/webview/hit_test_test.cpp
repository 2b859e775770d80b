#include "cmd/wyrelink-gui/lib/renderer/webview/hit_test.h"

#include <gtest/gtest.h>

namespace wy::webview {
namespace {

TEST(HitTest, RegionsOfA620By640Window) {
  const ClientRect r{0, 0, 620, 640};
  struct Case {
    int x, y;
    bool maximized;
    Hit want;
  } cases[] = {
      // Resize borders of a restored window, corners first.
      {10, 10, false, Hit::kTopLeft},
      {10, 630, false, Hit::kBottomLeft},
      {10, 300, false, Hit::kLeft},
      {610, 10, false, Hit::kTopRight},
      {610, 630, false, Hit::kBottomRight},
      {610, 300, false, Hit::kRight},
      {300, 10, false, Hit::kTop},
      {300, 630, false, Hit::kBottom},
      // The borders are 20 pixels: their inner edges belong to the page.
      {20, 300, false, Hit::kClient},
      {600, 300, false, Hit::kClient},
      {601, 300, false, Hit::kRight},
      {300, 620, false, Hit::kClient},
      {300, 621, false, Hit::kBottom},
      // The drag strip: 50 pixels high, short of the 140 pixels of buttons.
      {300, 20, false, Hit::kCaption},
      {479, 49, false, Hit::kCaption},
      {300, 50, false, Hit::kClient},
      {480, 30, false, Hit::kClient},
      {300, 60, false, Hit::kClient},
      // Maximized: no borders, a 30-pixel strip short of 120 pixels.
      {10, 10, true, Hit::kCaption},
      {499, 29, true, Hit::kCaption},
      {500, 10, true, Hit::kClient},
      {300, 30, true, Hit::kClient},
      {10, 630, true, Hit::kClient},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HitTest(c.x, c.y, r, c.maximized), c.want) << c.x << "," << c.y << " maximized " << c.maximized;
  }
}

}  // namespace
}  // namespace wy::webview
