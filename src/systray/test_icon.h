#pragma once

// A small valid .ico file for tests: one 16x16 32-bit image of one colour.

#include <cstdint>
#include <vector>

namespace wy::systray {

inline std::vector<uint8_t> TestIcon(uint32_t argb) {
  constexpr int kSize = 16;
  constexpr uint32_t kPixels = kSize * kSize * 4, kMask = kSize * 4, kHeader = 40;
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  u16(0), u16(1), u16(1);                                                  // ICONDIR: an icon with one image
  b.push_back(kSize), b.push_back(kSize), b.push_back(0), b.push_back(0);  // ICONDIRENTRY
  u16(1), u16(32), u32(kHeader + kPixels + kMask), u32(22);
  u32(kHeader), u32(kSize), u32(kSize * 2), u16(1), u16(32);  // BITMAPINFOHEADER: height counts the mask
  for (int i = 0; i < 6; i++) u32(0);
  for (int i = 0; i < kSize * kSize; i++) u32(argb);  // BGRA in memory, bottom row first
  b.insert(b.end(), kMask, 0);                        // AND mask: all opaque
  return b;
}

}  // namespace wy::systray
