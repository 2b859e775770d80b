#pragma once

// Windows-only facilities shared by several packages. Declared for every
// platform so portable callers compile; elsewhere they report "not supported"
// or give the default.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::util::winutil {

// The program's machine-wide settings key under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kRegBase = R"(SOFTWARE\Wyrelink GUI)";

// The string value name under kRegBase, or def when the key or value is
// missing or unreadable (a missing value silently; other failures are logged).
std::string GetRegString(std::string_view name, std::string_view def);
// The same for a 32- or 64-bit integer value.
uint64_t GetRegInteger(std::string_view name, uint64_t def);

// Security identifiers in their text form ("S-1-5-21-…").
struct UserSIDs {
  std::string user;
  std::string primaryGroup;
};

// The user's and the primary group's identifiers from the current process's token.
std::expected<UserSIDs, Error> GetCurrentUserSIDs();

}  // namespace wy::util::winutil
