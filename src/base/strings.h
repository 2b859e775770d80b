#pragma once

// Text helpers shared by portable code: UTF-8 is the program's text encoding;
// Windows calls want UTF-16.

#include <string>
#include <string_view>
#include <vector>

namespace wy {

// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// Appends the UTF-8 encoding of rune r (U+FFFD for surrogates and values past U+10FFFF).
void AppendUtf8(std::string& out, char32_t r);

// Decodes the rune at the start of s: the rune and its length in bytes. An
// invalid or truncated sequence gives U+FFFD with length 1 (0 for empty s).
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view s);

inline bool HasPrefix(std::string_view s, std::string_view p) { return s.starts_with(p); }
inline bool HasSuffix(std::string_view s, std::string_view p) { return s.ends_with(p); }
// ASCII lower case.
std::string ToLower(std::string_view s);

// Windows command-line quoting of one argument (CommandLineToArgvW's rules).
std::string EscapeArg(std::string_view arg);
// The command line of argv: each argument quoted by EscapeArg, joined by spaces.
std::string CommandLine(const std::vector<std::string>& argv);

}  // namespace wy
