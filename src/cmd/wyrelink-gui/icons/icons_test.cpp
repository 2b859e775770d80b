#include "cmd/wyrelink-gui/icons/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

namespace wy::gui::icons {
namespace {

using Pixel = std::array<std::uint8_t, 4>;  // R, G, B, A

struct Picture {
  int size = 0;
  std::vector<Pixel> px;  // rows top-down
  const Pixel& at(int x, int y) const { return px[static_cast<size_t>(y) * size + x]; }
};

std::uint32_t le(std::span<const std::uint8_t> b, size_t off, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | b[off + i];
  return v;
}

// Decodes a one-image 32-bit .ico, checking every header field on the way.
void decode(std::span<const std::uint8_t> ico, int size, Picture* out) {
  const size_t pixels = static_cast<size_t>(size) * size;
  const size_t maskRow = (static_cast<size_t>(size) + 31) / 32 * 4;
  ASSERT_EQ(ico.size(), 6 + 16 + 40 + pixels * 4 + maskRow * size);
  EXPECT_EQ(le(ico, 0, 2), 0u);  // reserved
  EXPECT_EQ(le(ico, 2, 2), 1u);  // icon
  EXPECT_EQ(le(ico, 4, 2), 1u);  // one image
  EXPECT_EQ(ico[6], size);
  EXPECT_EQ(ico[7], size);
  EXPECT_EQ(ico[8], 0);  // no palette
  EXPECT_EQ(le(ico, 10, 2), 1u);
  EXPECT_EQ(le(ico, 12, 2), 32u);
  EXPECT_EQ(le(ico, 14, 4), ico.size() - 22);
  ASSERT_EQ(le(ico, 18, 4), 22u);
  EXPECT_EQ(le(ico, 22, 4), 40u);
  EXPECT_EQ(le(ico, 26, 4), static_cast<std::uint32_t>(size));
  EXPECT_EQ(le(ico, 30, 4), static_cast<std::uint32_t>(2 * size));  // colour and mask rows
  EXPECT_EQ(le(ico, 34, 2), 1u);
  EXPECT_EQ(le(ico, 36, 2), 32u);
  EXPECT_EQ(le(ico, 38, 4), 0u);  // uncompressed

  out->size = size;
  out->px.assign(pixels, {});
  const size_t colour = 62, mask = colour + pixels * 4;
  for (int row = 0; row < size; row++) {
    const int y = size - 1 - row;  // bottom-up
    for (int x = 0; x < size; x++) {
      const size_t p = colour + (static_cast<size_t>(row) * size + x) * 4;
      const Pixel px{ico[p + 2], ico[p + 1], ico[p], ico[p + 3]};
      const bool masked = ico[mask + row * maskRow + x / 8] & (0x80 >> (x % 8));
      ASSERT_EQ(masked, px[3] == 0) << "mask disagrees with alpha at " << x << "," << y;
      if (px[3] == 0) {
        ASSERT_EQ(px, (Pixel{0, 0, 0, 0})) << "colour under a transparent pixel";
      }
      out->px[static_cast<size_t>(y) * size + x] = px;
    }
  }
}

Picture picture(std::span<const std::uint8_t> ico, int size) {
  Picture p;
  decode(ico, size, &p);
  return p;
}

// The distinct colours of the visible pixels.
std::set<std::array<std::uint8_t, 3>> colours(const Picture& p) {
  std::set<std::array<std::uint8_t, 3>> out;
  for (const Pixel& px : p.px) {
    if (px[3] != 0) out.insert({px[0], px[1], px[2]});
  }
  return out;
}

bool isGrey(const std::array<std::uint8_t, 3>& c) {
  return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) <= 16;
}

std::uint8_t maxAlpha(const Picture& p) {
  std::uint8_t a = 0;
  for (const Pixel& px : p.px) a = std::max(a, px[3]);
  return a;
}

struct Case {
  const char* name;
  std::span<const std::uint8_t> bytes;
  int size;
  size_t fileSize;
};

TEST(Icons, EachIsOneUncompressed32BitImageOfItsSize) {
  const Case cases[] = {
      {"iconNoDaemon", iconNoDaemon, 128, 67646},
      {"iconIdle", iconIdle, 128, 67646},
      {"iconFrameA", iconFrameA, 128, 67646},
      {"iconFrameB", iconFrameB, 128, 67646},
      {"iconConnected", iconConnected, 128, 67646},
      {"iconExitNode", iconExitNode, 128, 67646},
      {"iconPeerOnline", iconPeerOnline, 64, 16958},
      {"iconPeerOffline", iconPeerOffline, 64, 16958},
      {"iconSharedOnline", iconSharedOnline, 64, 16958},
      {"iconSharedOffline", iconSharedOffline, 64, 16958},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes.size(), c.fileSize);
    Picture p;
    ASSERT_NO_FATAL_FAILURE(decode(c.bytes, c.size, &p));
    // Something is drawn, and the corners are clear.
    EXPECT_GT(maxAlpha(p), 0);
    for (auto [x, y] : {std::pair{0, 0}, {c.size - 1, 0}, {0, c.size - 1}}) EXPECT_EQ(p.at(x, y)[3], 0);
  }
}

TEST(Icons, FadedAndLitMarksUseOneColourEach) {
  const Picture idle = picture(iconIdle, 128), connected = picture(iconConnected, 128);
  const Picture exitNode = picture(iconExitNode, 128);
  const auto faded = colours(idle), lit = colours(connected), accent = colours(exitNode);
  ASSERT_EQ(faded.size(), 1u);
  ASSERT_EQ(lit.size(), 1u);
  ASSERT_EQ(accent.size(), 1u);
  EXPECT_TRUE(isGrey(*faded.begin()));
  EXPECT_LT(maxAlpha(idle), 255) << "faded means see-through";
  EXPECT_FALSE(isGrey(*lit.begin()));
  EXPECT_EQ(maxAlpha(connected), 255);
  EXPECT_FALSE(isGrey(*accent.begin()));
  EXPECT_NE(*accent.begin(), *lit.begin());

  // The animation frames mix only these two.
  for (auto frame : {iconFrameA, iconFrameB}) {
    auto c = colours(picture(frame, 128));
    EXPECT_EQ(c.size(), 2u);
    EXPECT_TRUE(c.contains(*faded.begin()) && c.contains(*lit.begin()));
  }
}

TEST(Icons, AnimationFramesLightDisjointPartsOfTheMark) {
  const Picture idle = picture(iconIdle, 128), connected = picture(iconConnected, 128);
  const Picture a = picture(iconFrameA, 128), b = picture(iconFrameB, 128);
  auto changed = [&](const Picture& p) {
    std::vector<bool> d(p.px.size());
    for (size_t i = 0; i < d.size(); i++) d[i] = p.px[i] != idle.px[i];
    return d;
  };
  const auto dA = changed(a), dB = changed(b), dC = changed(connected);
  int inA = 0, inB = 0, inC = 0, aBelowMiddle = 0, bAboveMiddle = 0, bBelowMiddle = 0;
  for (size_t i = 0; i < dC.size(); i++) {
    const bool top = i / 128 < 64;
    inA += dA[i], inB += dB[i], inC += dC[i];
    EXPECT_FALSE(dA[i] && dB[i]) << "pixel " << i << " lit in both frames";
    if (dA[i]) {
      EXPECT_EQ(a.px[i], connected.px[i]) << "pixel " << i;
    }
    if (dB[i]) {
      EXPECT_EQ(b.px[i], connected.px[i]) << "pixel " << i;
    }
    aBelowMiddle += dA[i] && !top;
    bAboveMiddle += dB[i] && top;
    bBelowMiddle += dB[i] && !top;
  }
  EXPECT_GT(inA, 0);
  EXPECT_GT(inB, 0);
  EXPECT_LT(inA + inB, inC) << "one ring stays faded in both frames";
  EXPECT_EQ(aBelowMiddle, 0) << "frame A lights only the top arrow";
  EXPECT_GT(bAboveMiddle, 0) << "frame B lights a ring, which reaches above the middle";
  EXPECT_GT(bBelowMiddle, bAboveMiddle) << "and the bottom arrow";
}

TEST(Icons, NoDaemonIsTheFadedMarkWithAWarningSignLowerRight) {
  const Picture idle = picture(iconIdle, 128), noDaemon = picture(iconNoDaemon, 128);
  int yellow = 0;
  for (int y = 0; y < 128; y++) {
    for (int x = 0; x < 128; x++) {
      const Pixel& p = noDaemon.at(x, y);
      if (x < 128 / 3 || y < 128 / 3) {
        EXPECT_EQ(p, idle.at(x, y)) << x << "," << y;
      }
      yellow += p[3] == 255 && p[0] > 200 && p[1] > 150 && p[2] < 100;
    }
  }
  EXPECT_GT(yellow, 500);
}

TEST(Icons, DeviceIconsAreGreenOnlineAndGreyOffline) {
  const struct {
    const char* name;
    std::span<const std::uint8_t> bytes;
    bool online;
  } cases[] = {
      {"iconPeerOnline", iconPeerOnline, true},
      {"iconPeerOffline", iconPeerOffline, false},
      {"iconSharedOnline", iconSharedOnline, true},
      {"iconSharedOffline", iconSharedOffline, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cs = colours(picture(c.bytes, 64));
    ASSERT_EQ(cs.size(), 1u);
    const auto [r, g, b] = *cs.begin();
    if (c.online) {
      EXPECT_GT(g, r + 60);
      EXPECT_GT(g, b + 60);
    } else {
      EXPECT_TRUE(isGrey(*cs.begin()));
    }
  }
  // Same shapes in both states.
  const Picture on = picture(iconSharedOnline, 64), off = picture(iconSharedOffline, 64);
  for (size_t i = 0; i < on.px.size(); i++) ASSERT_EQ(on.px[i][3], off.px[i][3]) << "pixel " << i;
}

}  // namespace
}  // namespace wy::gui::icons
