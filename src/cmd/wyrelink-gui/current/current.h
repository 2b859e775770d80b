#pragma once

// Processes in the session of the user at the console: the active
// terminal-services session's user token and a process started with it.
// Only a caller under the local system account may have that token; for
// everyone else these calls fail.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace wy::gui::current {

// One session of the local server.
struct SessionInfo {
  uint32_t SessionID = 0;
  std::string WinStationName;
  uint32_t State = 0;  // 0: active
};

inline constexpr uint32_t kStateActive = 0;

// The sessions of the local server.
std::expected<std::vector<SessionInfo>, Error> WTSEnumerateSessions();

// The first active session of the enumeration, else the console's session.
std::expected<uint32_t, Error> GetCurrentUserSessionId();

// A primary token of the session's user, as an opaque handle (a Windows
// HANDLE) that the caller owns.
std::expected<void*, Error> DuplicateUserTokenFromSessionID(uint32_t sessionID);

// Starts appPath in the active session as its user. cmdLine and workDir may
// be empty.
Error StartProcessAsCurrentUser(const std::string& appPath, const std::string& cmdLine,
                                const std::string& workDir);

// The choice of GetCurrentUserSessionId over a listing: the first active
// session, otherwise consoleSession().
std::expected<uint32_t, Error> pickSession(
    const std::vector<SessionInfo>& sessions,
    const std::function<std::expected<uint32_t, Error>()>& consoleSession);

}  // namespace wy::gui::current
