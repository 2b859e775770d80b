#include "base/base64.h"

#include <array>

#include "base/fmt.h"

namespace wy::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> kDecode = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

Error illegal(size_t at) { return Errorf("illegal base64 data at input byte %d", at); }

}  // namespace

void Encode(std::string& out, std::string_view data) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = b(i) << 16 | (rest == 2 ? b(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

std::string Encode(std::string_view data) {
  std::string out;
  Encode(out, data);
  return out;
}

std::expected<std::string, Error> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t i = 0;
  while (i < text.size()) {
    int8_t v[4];
    size_t n = 0;  // data characters in this quantum
    for (; n < 4 && i + n < text.size(); n++) {
      char c = text[i + n];
      if (c == '=') break;
      v[n] = kDecode[static_cast<unsigned char>(c)];
      if (v[n] < 0) return std::unexpected(illegal(i + n));
    }
    if (n < 4) {
      // Padding ends the text: "xx==" or "xxx=".
      size_t pad = 4 - n;
      if (n < 2 || i + 4 != text.size() || text.substr(i + n) != std::string_view("==", pad)) {
        return std::unexpected(illegal(n < 2 ? i + n : i + std::min(n, text.size() - i)));
      }
    }
    uint32_t q = 0;
    for (size_t k = 0; k < n; k++) q |= static_cast<uint32_t>(v[k]) << (18 - 6 * k);
    out += static_cast<char>(q >> 16);
    if (n > 2) out += static_cast<char>((q >> 8) & 0xFF);
    if (n > 3) out += static_cast<char>(q & 0xFF);
    i += 4;
  }
  return out;
}

}  // namespace wy::base64
