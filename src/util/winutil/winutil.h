#pragma once

// Windows-only facilities shared by several packages. Declared for every
// platform so portable callers compile; elsewhere they report "not supported".

#include <expected>
#include <string>

#include "base/error.h"

namespace wy::util::winutil {

// Security identifiers in their text form ("S-1-5-21-…").
struct UserSIDs {
  std::string user;
  std::string primaryGroup;
};

// The user's and the primary group's identifiers from the current process's token.
std::expected<UserSIDs, Error> GetCurrentUserSIDs();

}  // namespace wy::util::winutil
