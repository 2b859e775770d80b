#pragma once

// UTF-8 and the wide strings of Windows calls. For *_windows.cpp files only:
// there wchar_t holds UTF-16 code units (elsewhere it holds UTF-32).

#include <string>
#include <string_view>

#include "base/strings.h"

namespace wy {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide strings are UTF-16 only on Windows");

// UTF-8 to a wide string; an invalid byte becomes U+FFFD.
inline std::wstring Utf8ToWide(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

// A wide string to UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string WideToUtf8(std::wstring_view s) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

}  // namespace wy
