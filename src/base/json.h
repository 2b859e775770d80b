#pragma once

// JSON text forms shared by every encoder of the program.

#include <string>
#include <string_view>

namespace wy {

// Escapes <, >, & and U+2028, U+2029 in an encoded JSON text as \u sequences,
// the way the daemon's own encoder writes them, so text that reaches a web page
// or a log cannot close a script element or break a line. These characters can
// only occur inside JSON strings, so escaping them everywhere keeps the text valid.
std::string EscapeJSONForHTML(std::string_view json);

}  // namespace wy
