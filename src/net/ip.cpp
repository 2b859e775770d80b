#include "net/ip.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace wy::net {

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t part = 0, i = 0;
  while (part < 4) {
    unsigned v = 0;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4)
      v = v * 10 + unsigned(s[i++] - '0'), ++digits;
    if (digits == 0 || v > 255) return std::nullopt;
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<std::array<uint8_t, 16>> ParseIPv6(std::string_view s) {
  std::vector<uint16_t> head, tail;
  bool gap = false;
  if (s.starts_with("::")) {
    gap = true;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    auto& groups = gap ? tail : head;
    if (auto v4 = ParseIPv4(s)) {  // a dotted IPv4 tail
      groups.push_back(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      break;
    }
    unsigned v = 0;
    size_t n = 0;
    while (n < s.size() && n < 5 && std::isxdigit(static_cast<unsigned char>(s[n]))) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[n])));
      v = v * 16 + unsigned(c <= '9' ? c - '0' : c - 'a' + 10);
      ++n;
    }
    if (n == 0 || n > 4) return std::nullopt;
    groups.push_back(static_cast<uint16_t>(v));
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s.starts_with("::")) {
      if (gap) return std::nullopt;
      gap = true;
      s.remove_prefix(2);
    } else if (s.starts_with(':') && s.size() > 1) {
      s.remove_prefix(1);
    } else {
      return std::nullopt;
    }
  }
  const size_t total = head.size() + tail.size();
  if (gap ? total > 7 : total != 8) return std::nullopt;
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < head.size(); ++i)
    out[2 * i] = uint8_t(head[i] >> 8), out[2 * i + 1] = uint8_t(head[i]);
  for (size_t i = 0; i < tail.size(); ++i) {
    const size_t at = 2 * (8 - tail.size() + i);
    out[at] = uint8_t(tail[i] >> 8), out[at + 1] = uint8_t(tail[i]);
  }
  return out;
}

std::optional<std::array<uint8_t, 16>> ParseIP(std::string_view s) {
  if (auto v4 = ParseIPv4(s)) {
    std::array<uint8_t, 16> out{};
    out[10] = out[11] = 0xff;
    std::copy(v4->begin(), v4->end(), out.begin() + 12);
    return out;
  }
  return ParseIPv6(s);
}

}  // namespace wy::net
