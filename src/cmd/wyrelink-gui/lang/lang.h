#pragma once

// Translation of the English keys used in the code into the texts users see.
// One fixed table ("zh_CN") is built into the program; a key without an entry
// is shown as it is.

#include <string>
#include <string_view>

#include "base/fmt.h"

namespace wy::gui::lang {

// The text for key, or key itself when the table has no entry.
std::string Text(std::string_view key);

// Text(key) used as a format for args ("%s" inserts a text).
template <class... A>
std::string Textf(std::string_view key, const A&... args) {
  return Sprintf(Text(key), args...);
}

}  // namespace wy::gui::lang
