/*
 * Brings address text into one spelling by parsing it into numbers and writing those numbers out
 * again. ParseIP takes the IPv6 path when the text holds a colon and the IPv4 path otherwise; the
 * other two public functions build on its result. The parsers report failure by their return value
 * and may leave their output array partly filled, so callers use it only after success.
 */
#include "ipn/netaddr.h"

#include <array>
#include <cstdint>

namespace wy::ipn {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is not a hex digit, which ends a group in parse6.
int hexVal(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number 0..max without leading zeros; -1 when s is not one.
int decimal(std::string_view s, int max) {
  // Three digits at most keep the value below 1000, so it cannot overflow. A lone "0" passes, "08"
  // does not.
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return -1;
  int v = 0;
  for (char c : s) {
    if (!isDigit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v <= max ? v : -1;
}

bool parse4(std::string_view s, std::array<uint8_t, 4>& out) {
  for (size_t i = 0; i < 4; ++i) {
    // The last part runs to the end of the text, so in "1.2.3.4.5" it is "4.5", which decimal
    // refuses.
    const size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return false;
    const int v = decimal(s.substr(0, dot), 255);
    if (v < 0) return false;
    out[i] = static_cast<uint8_t>(v);
    s = i < 3 ? s.substr(dot + 1) : std::string_view{};
  }
  return true;
}

void append4(std::string& out, const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i) out.push_back('.');
    out += std::to_string(b[i]);
  }
}

// Stores the groups from the left as they come and remembers where "::" stood; the groups after it
// are moved to the right end once their number is known.
bool parse6(std::string_view s, std::array<uint16_t, 8>& out) {
  out.fill(0);
  int ellipsis = -1;  // group index where "::" stands
  int n = 0;
  // Handled before the loop, which expects each round to start with a group. A single leading
  // colon therefore fails there.
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  while (!s.empty()) {
    size_t i = 0;
    uint32_t v = 0;
    // Reads up to five digits so that a group that is too long is noticed, while v stays small.
    for (; i < s.size() && i < 5 && hexVal(s[i]) >= 0; ++i) v = v * 16 + static_cast<uint32_t>(hexVal(s[i]));
    if (i == 0 || i > 4) return false;
    if (i < s.size() && s[i] == '.') {  // an IPv4 tail fills the last two groups
      std::array<uint8_t, 4> v4;
      if ((ellipsis < 0 && n != 6) || n > 6 || !parse4(s, v4)) return false;
      out[static_cast<size_t>(n++)] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
      out[static_cast<size_t>(n++)] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
      s = {};
      break;
    }
    if (n == 8) return false;
    out[static_cast<size_t>(n++)] = static_cast<uint16_t>(v);
    s.remove_prefix(i);
    if (s.empty()) break;
    // A single colon at the end has no group after it.
    if (s[0] != ':' || s.size() == 1) return false;
    if (s[1] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = n;
      s.remove_prefix(2);
      if (s.empty()) break;
    } else {
      s.remove_prefix(1);
    }
  }
  if (ellipsis < 0) return n == 8;
  if (n == 8) return false;  // "::" must stand for at least one group
  const int gap = 8 - n;
  // Goes from the last group down so that none is overwritten before it has moved. For "1::2:3", n
  // is 3 and gap is 5: index 2 moves to 7 and 1 to 6, then 1 to 5 are zeroed.
  for (int j = n - 1; j >= ellipsis; --j) out[static_cast<size_t>(j + gap)] = out[static_cast<size_t>(j)];
  for (int j = ellipsis; j < ellipsis + gap; ++j) out[static_cast<size_t>(j)] = 0;
  return true;
}

void append6(std::string& out, const std::array<uint16_t, 8>& g) {
  const bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
  if (mapped) {
    out += "::ffff:";
    const uint8_t b[4] = {static_cast<uint8_t>(g[6] >> 8), static_cast<uint8_t>(g[6]),
                          static_cast<uint8_t>(g[7] >> 8), static_cast<uint8_t>(g[7])};
    append4(out, b);
    return;
  }
  // The longest run of two or more zero groups (the first of equal runs) becomes "::".
  int best = -1, bestLen = 1;
  // With bestLen starting at 1, a single zero group is never chosen. For 1:0:0:2:0:0:0:3 the run
  // at 1 has length 2, then the run at 4 wins with 3.
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Stops on the run's last group, because the loop's own step moves past it.
      i += bestLen - 1;
      continue;
    }
    // The group after "::" needs no further colon. Without a run, best + bestLen is 0, so the
    // second test holds for each i above 0.
    if (i > 0 && i != best + bestLen) out.push_back(':');
    const uint16_t v = g[static_cast<size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (v >> shift) & 0xF;
      // Skips leading zeros but always writes the last digit, so a zero group becomes "0".
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
  }
}

}  // namespace

std::optional<std::string> ParseIP(std::string_view text) {
  std::string out;
  if (text.find(':') == std::string_view::npos) {
    std::array<uint8_t, 4> b;
    if (!parse4(text, b)) return std::nullopt;
    append4(out, b.data());
    return out;
  }
  std::string_view zone;
  // The zone is cut off before the groups are parsed and put back unchanged, so its letters keep
  // their case.
  if (const size_t pct = text.find('%'); pct != std::string_view::npos) {
    zone = text.substr(pct + 1);
    text = text.substr(0, pct);
    if (zone.empty()) return std::nullopt;
  }
  std::array<uint16_t, 8> g;
  if (!parse6(text, g)) return std::nullopt;
  append6(out, g);
  if (!zone.empty()) {
    out.push_back('%');
    out += zone;
  }
  return out;
}

std::optional<std::string> ParseIPUnmapped(std::string_view text) {
  auto ip = ParseIP(text);
  // The start alone is not enough: "::ffff:1" begins the same way but is not a mapped address, and
  // has no dot. The 7 is the length of "::ffff:".
  if (ip && ip->starts_with("::ffff:") && ip->find('.') != std::string::npos) ip->erase(0, 7);
  return ip;
}

std::optional<std::string> ParsePrefix(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view addr = text.substr(0, slash);
  if (addr.find('%') != std::string_view::npos) return std::nullopt;
  auto ip = ParseIP(addr);
  if (!ip) return std::nullopt;
  // Judged by the given text, so a mapped address written with colons counts as IPv6 and allows up
  // to 128 bits.
  const bool v6 = addr.find(':') != std::string_view::npos;
  const int bits = decimal(text.substr(slash + 1), v6 ? 128 : 32);
  if (bits < 0) return std::nullopt;
  *ip += '/';
  *ip += std::to_string(bits);
  return ip;
}

}  // namespace wy::ipn
