// The Windows build of the catcher speaks plain HTTP only.

#include "tools/logcatcher/tls.h"

namespace wy::tools::logcatcher {

std::expected<std::unique_ptr<TLSServer>, Error> NewTLSServer(const std::string&, const std::string&) {
  return std::unexpected(Error::New("HTTPS is not offered by the Windows build"));
}

}  // namespace wy::tools::logcatcher
