#include "files.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace wy::icongen {
namespace {

void le16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(v & 0xff);
  out.push_back((v >> 8) & 0xff);
}
void le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  le16(out, v & 0xffff);
  le16(out, v >> 16);
}
void be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back((v >> s) & 0xff);
}

size_t maskRowBytes(int width) { return (static_cast<size_t>(width) + 31) / 32 * 4; }

size_t dibBytes(const Image& img) {
  return 40 + static_cast<size_t>(img.width) * img.height * 4 + maskRowBytes(img.width) * img.height;
}

void appendDib(std::vector<std::uint8_t>& out, const Image& img) {
  const size_t maskRow = maskRowBytes(img.width);
  le32(out, 40);
  le32(out, img.width);
  le32(out, img.height * 2);  // colour rows and mask rows
  le16(out, 1);               // planes
  le16(out, 32);              // bits per pixel
  le32(out, 0);               // BI_RGB
  le32(out, static_cast<std::uint32_t>(dibBytes(img) - 40));
  for (int i = 0; i < 4; i++) le32(out, 0);  // resolution, palette
  for (int y = img.height - 1; y >= 0; y--) {
    const std::uint8_t* row = &img.rgba[static_cast<size_t>(y) * img.width * 4];
    for (int x = 0; x < img.width; x++) {
      const std::uint8_t* p = row + x * 4;
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  for (int y = img.height - 1; y >= 0; y--) {
    std::vector<std::uint8_t> bits(maskRow, 0);
    for (int x = 0; x < img.width; x++) {
      if (img.rgba[(static_cast<size_t>(y) * img.width + x) * 4 + 3] == 0) bits[x / 8] |= 0x80 >> (x % 8);
    }
    out.insert(out.end(), bits.begin(), bits.end());
  }
}

std::uint32_t crc32(const std::uint8_t* p, size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; i++) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; i++) c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::uint32_t adler32(const std::vector<std::uint8_t>& data) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : data) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

void chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
  be32(out, static_cast<std::uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  be32(out, crc32(&out[start], out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> icoFile(std::span<const Image> images) {
  std::vector<std::uint8_t> out;
  le16(out, 0);  // reserved
  le16(out, 1);  // icon
  le16(out, static_cast<unsigned>(images.size()));
  size_t offset = 6 + 16 * images.size();
  for (const Image& img : images) {
    if (img.width > 256 || img.height > 256) throw std::invalid_argument("icon image larger than 256");
    out.push_back(img.width & 0xff);  // 256 is written as 0
    out.push_back(img.height & 0xff);
    out.push_back(0);  // no palette
    out.push_back(0);
    le16(out, 1);   // planes
    le16(out, 32);  // bits per pixel
    le32(out, static_cast<std::uint32_t>(dibBytes(img)));
    le32(out, static_cast<std::uint32_t>(offset));
    offset += dibBytes(img);
  }
  for (const Image& img : images) appendDib(out, img);
  return out;
}

std::vector<std::uint8_t> pngFile(const Image& img) {
  std::vector<std::uint8_t> raw;  // filter byte 0, then the row
  for (int y = 0; y < img.height; y++) {
    raw.push_back(0);
    const auto row = img.rgba.begin() + static_cast<std::ptrdiff_t>(y) * img.width * 4;
    raw.insert(raw.end(), row, row + img.width * 4);
  }
  std::vector<std::uint8_t> z{0x78, 0x01};
  size_t pos = 0;
  do {
    const size_t n = std::min<size_t>(raw.size() - pos, 65535);
    z.push_back(pos + n == raw.size() ? 1 : 0);  // stored block, final flag
    le16(z, static_cast<unsigned>(n));
    le16(z, static_cast<unsigned>(~n & 0xffff));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  be32(z, adler32(raw));

  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  be32(ihdr, img.width);
  be32(ihdr, img.height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace wy::icongen
