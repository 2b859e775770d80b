#include <windows.h>

#include <userenv.h>
#include <wtsapi32.h>

#include "base/fmt.h"
#include "base/os.h"
#include "base/win_strings.h"
#include "cmd/wyrelink-gui/current/current.h"
#include "util/winutil/system_dll.h"

// wtsapi32.h maps the name to its wide function; ours is meant here.
#undef WTSEnumerateSessions

namespace wy::gui::current {

namespace {

using util::winutil::SystemProc;

constexpr DWORD kNoConsoleSession = 0xFFFFFFFF;

}  // namespace

std::expected<std::vector<SessionInfo>, Error> WTSEnumerateSessions() {
  static const auto enumerate =
      SystemProc<decltype(&::WTSEnumerateSessionsW)>(L"wtsapi32.dll", "WTSEnumerateSessionsW");
  static const auto freeMemory = SystemProc<decltype(&::WTSFreeMemory)>(L"wtsapi32.dll", "WTSFreeMemory");
  WTS_SESSION_INFOW* infos = nullptr;
  DWORD count = 0;
  if (!enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &infos, &count)) {
    return std::unexpected(Errorf("call native WTSEnumerateSessionsW: %s", LastSysError()));
  }
  std::vector<SessionInfo> out;
  for (DWORD i = 0; i < count; ++i) {
    out.push_back({infos[i].SessionId, infos[i].pWinStationName ? WideToUtf8(infos[i].pWinStationName) : "",
                   static_cast<uint32_t>(infos[i].State)});
  }
  freeMemory(infos);
  return out;
}

std::expected<uint32_t, Error> GetCurrentUserSessionId() {
  auto sessions = WTSEnumerateSessions();
  if (!sessions) return std::unexpected(Errorf("get current user session token: %s", sessions.error()));
  return pickSession(*sessions, []() -> std::expected<uint32_t, Error> {
    static const auto console = SystemProc<decltype(&::WTSGetActiveConsoleSessionId)>(
        L"kernel32.dll", "WTSGetActiveConsoleSessionId");
    DWORD id = console();
    if (id == kNoConsoleSession) {
      return std::unexpected(Errorf(
          "get current user session token: call native WTSGetActiveConsoleSessionId: %s", LastSysError()));
    }
    return id;
  });
}

std::expected<void*, Error> DuplicateUserTokenFromSessionID(uint32_t sessionID) {
  static const auto query = SystemProc<decltype(&::WTSQueryUserToken)>(L"wtsapi32.dll", "WTSQueryUserToken");
  static const auto duplicate =
      SystemProc<decltype(&::DuplicateTokenEx)>(L"advapi32.dll", "DuplicateTokenEx");
  HANDLE token = nullptr;
  if (!query(sessionID, &token))
    return std::unexpected(Errorf("call native WTSQueryUserToken: %s", LastSysError()));
  HANDLE primary = nullptr;
  if (!duplicate(token, 0, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    Error err = Errorf("call native DuplicateTokenEx: %s", LastSysError());
    CloseHandle(token);
    return std::unexpected(err);
  }
  if (!CloseHandle(token)) {
    Error err = Errorf("close windows handle used for token duplication: %s", LastSysError());
    CloseHandle(primary);
    return std::unexpected(err);
  }
  return primary;
}

Error StartProcessAsCurrentUser(const std::string& appPath, const std::string& cmdLine,
                                const std::string& workDir) {
  static const auto environment =
      SystemProc<decltype(&::CreateEnvironmentBlock)>(L"userenv.dll", "CreateEnvironmentBlock");
  static const auto createAsUser =
      SystemProc<decltype(&::CreateProcessAsUserW)>(L"advapi32.dll", "CreateProcessAsUserW");

  auto session = GetCurrentUserSessionId();
  if (!session) return session.error();
  auto token = DuplicateUserTokenFromSessionID(*session);
  if (!token) return Errorf("get duplicate user token for current user session: %s", token.error());

  void* env = nullptr;
  if (!environment(&env, *token, FALSE))
    return Errorf("create environment details for process: %s", LastSysError());

  std::wstring desktop = L"winsta0\\default";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.lpDesktop = desktop.data();
  si.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION pi{};
  std::wstring app = Utf8ToWide(appPath);
  std::wstring cmd = Utf8ToWide(cmdLine);  // CreateProcessAsUserW may write into it
  std::wstring dir = Utf8ToWide(workDir);
  if (!createAsUser(*token, app.c_str(), cmdLine.empty() ? nullptr : cmd.data(), nullptr, nullptr, FALSE,
                    CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE, env,
                    workDir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    return Errorf("create process as user: %s", LastSysError());
  }
  // The installer process ends soon after: what it holds goes with it.
  return {};
}

}  // namespace wy::gui::current
