#pragma once

// Standard Base64 (RFC 4648, with "=" padding), the form of byte strings in JSON.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::base64 {

void Encode(std::string& out, std::string_view data);  // appends
std::string Encode(std::string_view data);
// Decodes standard, padded Base64; "illegal base64 data at input byte %d" on bad input.
std::expected<std::string, Error> Decode(std::string_view text);

}  // namespace wy::base64
