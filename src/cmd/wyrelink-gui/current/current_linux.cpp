#include "cmd/wyrelink-gui/current/current.h"

namespace wy::gui::current {

namespace {
Error notSupported() { return Error::New("not supported on linux"); }
}  // namespace

std::expected<std::vector<SessionInfo>, Error> WTSEnumerateSessions() {
  return std::unexpected(notSupported());
}

std::expected<uint32_t, Error> GetCurrentUserSessionId() { return std::unexpected(notSupported()); }

std::expected<void*, Error> DuplicateUserTokenFromSessionID(uint32_t) {
  return std::unexpected(notSupported());
}

Error StartProcessAsCurrentUser(const std::string&, const std::string&, const std::string&) {
  return notSupported();
}

}  // namespace wy::gui::current
