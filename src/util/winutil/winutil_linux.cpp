#include "util/winutil/winutil.h"

namespace wy::util::winutil {

std::string GetRegString(std::string_view, std::string_view def) { return std::string(def); }

uint64_t GetRegInteger(std::string_view, uint64_t def) { return def; }

std::expected<UserSIDs, Error> GetCurrentUserSIDs() {
  return std::unexpected(Error::New("not supported on linux"));
}

}  // namespace wy::util::winutil
