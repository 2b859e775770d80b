/*
 * Converts text between UTF-8 and UTF-16 and quotes Windows command lines. Both conversions work
 * rune by rune: Utf8ToUtf16 reads through DecodeRune, Utf16ToUtf8 writes through AppendUtf8. Bad
 * input is replaced, not reported, so neither conversion can fail.
 */
#include "base/strings.h"

namespace wy {

DecodedRune DecodeRune(std::string_view s) {
  constexpr DecodedRune bad{0xFFFD, 1};
  if (s.empty()) return {0xFFFD, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t r, min;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (s.size() < n) return bad;
  for (size_t i = 1; i < n; i++) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return bad;
    // Each continuation byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026.
    r = (r << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return bad;
  return {r, n};
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: a rune never takes more UTF-16 units than UTF-8 bytes.
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, n] = DecodeRune(s);
    s.remove_prefix(n);
    if (r >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and gives D83D DE00.
      r -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (r >> 10));
      out += static_cast<char16_t>(0xDC00 + (r & 0x3FF));
    } else {
      out += static_cast<char16_t>(r);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      i++;
    }
    AppendUtf8(out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string EscapeArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  // Backslashes alone need no quoting, as they are special only before a quote.
  if (arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
    } else if (c == '"') {
      // The run's own backslashes are already in out, so one before a quote becomes three: itself,
      // its double and the quote's escape.
      out.append(slashes + 1, '\\');  // the backslashes before a quote, and the quote, are escaped
      slashes = 0;
    } else {
      slashes = 0;
    }
    out.push_back(c);
  }
  out.append(slashes, '\\');  // doubled before the closing quote
  out.push_back('"');
  return out;
}

std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    // EscapeArg never returns empty text, so line is empty only before the first argument, and an
    // empty argument still shows as "".
    if (!line.empty()) line.push_back(' ');
    line += EscapeArg(a);
  }
  return line;
}

}  // namespace wy
