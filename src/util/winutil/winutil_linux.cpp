#include "util/winutil/winutil.h"

namespace wy::util::winutil {

std::expected<UserSIDs, Error> GetCurrentUserSIDs() {
  return std::unexpected(Error::New("not supported on linux"));
}

}  // namespace wy::util::winutil
