#include "cmd/wyrelink-gui/webview/hittest.h"

#include <gtest/gtest.h>

namespace wy::webview {
namespace {

TEST(HitTestTest, Regions) {
  // The window application's 620 × 640 window.
  const ClientRect c{0, 0, 620, 640};
  struct Case {
    int x, y;
    bool maximized;
    Hit want;
  };
  const Case cases[] = {
      {10, 10, false, Hit::kTopLeft},
      {300, 60, false, Hit::kClient},
      {300, 20, false, Hit::kCaption},
      {300, 19, false, Hit::kTop},
      {300, 49, false, Hit::kCaption},
      {300, 50, false, Hit::kClient},
      // The page's window buttons sit in the top strip's right-hand 140 pixels.
      {479, 30, false, Hit::kCaption},
      {480, 30, false, Hit::kClient},
      {19, 300, false, Hit::kLeft},
      {20, 300, false, Hit::kClient},
      {601, 300, false, Hit::kRight},
      {600, 300, false, Hit::kClient},
      {10, 630, false, Hit::kBottomLeft},
      {610, 10, false, Hit::kTopRight},
      {610, 630, false, Hit::kBottomRight},
      {300, 621, false, Hit::kBottom},
      {300, 620, false, Hit::kClient},
      // Maximized: no borders, and a 30-pixel strip without its right 120 pixels.
      {10, 10, true, Hit::kCaption},
      {300, 29, true, Hit::kCaption},
      {300, 30, true, Hit::kClient},
      {499, 10, true, Hit::kCaption},
      {500, 10, true, Hit::kClient},
      {610, 630, true, Hit::kClient},
      {0, 300, true, Hit::kClient},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(HitTest(k.x, k.y, c, k.maximized), k.want)
        << k.x << "," << k.y << (k.maximized ? " maximized" : "");
  }
  // The rectangle need not start at 0.
  EXPECT_EQ(HitTest(110, 210, {100, 200, 720, 840}, false), Hit::kTopLeft);
  EXPECT_EQ(HitTest(400, 220, {100, 200, 720, 840}, false), Hit::kCaption);
}

}  // namespace
}  // namespace wy::webview
