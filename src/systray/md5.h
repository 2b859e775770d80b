#pragma once

// MD5 (RFC 1321), only to name cached icon files after their contents.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace wy::systray {

std::array<uint8_t, 16> MD5(std::span<const uint8_t> data);
// The digest as 32 lower-case hexadecimal digits.
std::string MD5Hex(std::span<const uint8_t> data);

}  // namespace wy::systray
