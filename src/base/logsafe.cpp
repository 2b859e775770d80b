/*
 * Finds key prefixes and control bytes in text and rewrites them for logging. Redaction is the
 * shared step: LogExcerpt cuts first and redacts the piece, while SafeLogText redacts first and
 * escapes what is left. Results are new strings; the input is only read.
 */
#include "base/logsafe.h"

#include <cstdio>

namespace wy {
namespace {

constexpr std::string_view kPrivPrefix = "privkey:";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where the next "privkey:" starts, ignoring case; npos when none.
size_t findPrivPrefix(std::string_view s, size_t from) {
  // Adding on the left avoids the unsigned wrap that s.size() - 8 would give for text shorter than
  // the prefix.
  for (size_t i = from; i + kPrivPrefix.size() <= s.size(); ++i) {
    if (lower(s[i]) != 'p') continue;
    size_t j = 1;
    while (j < kPrivPrefix.size() && lower(s[i + j]) == kPrivPrefix[j]) ++j;
    if (j == kPrivPrefix.size()) return i;
  }
  return std::string_view::npos;
}

// The parameter is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative values
// below 0x20.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\v':
      out += "\\v";
      return;
    default: {
      // Backslash, x, two digits and the terminating NUL.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
}

}  // namespace

std::string RedactPrivateKeys(std::string_view s) {
  std::string out;
  // End of the input already handled. It moves only when digits are dropped, so 0 after the loop
  // means nothing was redacted.
  size_t done = 0;
  for (size_t at = findPrivPrefix(s, 0); at != std::string_view::npos;) {
    size_t digits = at + kPrivPrefix.size();
    size_t end = digits;
    while (end < s.size() && isHex(s[end])) ++end;
    if (end > digits) {
      out.append(s.substr(done, digits - done));
      out.append(kEllipsis);
      done = end;
    }
    at = findPrivPrefix(s, end);
  }
  if (done == 0) return std::string(s);
  out.append(s.substr(done));
  return out;
}

std::string LogExcerpt(std::string_view b, size_t max) {
  if (b.size() <= max) return RedactPrivateKeys(b);
  // b is longer than max here, so b[cut] is in range. A UTF-8 character has at most three
  // continuation bytes, hence the limit of three steps.
  size_t cut = max;
  // Back off to the start of a UTF-8 sequence, so the cut splits no character.
  for (size_t back = 0; cut > 0 && back < 3 && (static_cast<unsigned char>(b[cut]) & 0xC0) == 0x80; ++back)
    --cut;
  std::string out = RedactPrivateKeys(b.substr(0, cut));
  out += kEllipsis;
  out += '(';
  out += std::to_string(b.size());
  out += " bytes in all)";
  return out;
}

std::string SafeLogText(std::string_view s) {
  bool controls = false;
  for (unsigned char c : s) controls |= isControl(c);
  if (!controls && findPrivPrefix(s, 0) == std::string_view::npos) return std::string(s);
  const std::string redacted = RedactPrivateKeys(s);
  if (!controls) return redacted;
  std::string out;
  out.reserve(redacted.size() + 16);
  for (unsigned char c : redacted) {
    if (isControl(c)) {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace wy
