#include "cmd/wyrelink-gui/current/current.h"

namespace wy::gui::current {

std::expected<uint32_t, Error> pickSession(
    const std::vector<SessionInfo>& sessions,
    const std::function<std::expected<uint32_t, Error>()>& consoleSession) {
  for (const auto& s : sessions) {
    if (s.State == kStateActive) return s.SessionID;
  }
  return consoleSession();
}

}  // namespace wy::gui::current
