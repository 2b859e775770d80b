#pragma once

// SHA-256 (FIPS 180-4), for identities derived from secrets.

#include <array>
#include <cstdint>
#include <string_view>

namespace wy {

std::array<uint8_t, 32> Sha256(std::string_view data);

}  // namespace wy
