#pragma once

// IP address literals as bytes, without the system's parser (portable code).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wy::net {

// A dotted quad, four decimal parts 0-255.
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view s);
// An IPv6 literal (no brackets, no zone), "::" and a dotted IPv4 tail allowed.
std::optional<std::array<uint8_t, 16>> ParseIPv6(std::string_view s);
// Either, IPv4 in its IPv4-mapped IPv6 form.
std::optional<std::array<uint8_t, 16>> ParseIP(std::string_view s);

}  // namespace wy::net
