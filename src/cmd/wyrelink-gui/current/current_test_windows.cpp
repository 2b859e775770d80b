#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "cmd/wyrelink-gui/current/current.h"

namespace wy::gui::current {
namespace {

TEST(CurrentWindowsTest, SessionAndToken) {
  auto sessions = WTSEnumerateSessions();
  ASSERT_TRUE(sessions) << sessions.error().Message();
  auto id = GetCurrentUserSessionId();
  ASSERT_TRUE(id) << id.error().Message();
  std::printf("sessions listed: %zu, chosen session: %u\n", sessions->size(), *id);
  auto token = DuplicateUserTokenFromSessionID(*id);
  if (!token) {
    // Only the local system account may ask for a session's token.
    EXPECT_TRUE(token.error().Message().starts_with("call native WTSQueryUserToken: "))
        << token.error().Message();
    return;
  }
  std::printf("session token: yes\n");
  EXPECT_NE(*token, nullptr);
  CloseHandle(*token);
}

TEST(CurrentWindowsTest, StartProcessInTheSession) {
  testing::TempDir dir;
  auto marker = std::filesystem::path(dir.path()) / "started";
  wchar_t sys[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(sys, MAX_PATH), 0u);
  std::string cmdExe = std::filesystem::path(sys).string() + "\\cmd.exe";
  Error err = StartProcessAsCurrentUser(cmdExe, "cmd.exe /c mkdir \"" + marker.string() + "\"", dir.path());
  if (err) {
    EXPECT_TRUE(
        err.Message().starts_with("get duplicate user token for current user session: call native "
                                  "WTSQueryUserToken: "))
        << err.Message();
    return;
  }
  std::printf("started in the session\n");
  // The process runs on its own: wait for what it does.
  for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i) Sleep(50);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace wy::gui::current
