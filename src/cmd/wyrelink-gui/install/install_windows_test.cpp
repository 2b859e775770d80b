#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "base/win_strings.h"
#include "cmd/wyrelink-gui/install/service_windows.h"
#include "cmd/wyrelink-gui/install/start_as_user.h"
#include "cmd/wyrelink-gui/install/token_windows.h"

namespace wy::gui::install {
namespace {

// The system's own splitter, past the program name.
std::vector<std::string> splitBySystem(const std::string& line) {
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(Utf8ToWide(line).c_str(), &n);
  std::vector<std::string> out;
  for (int i = 1; w && i < n; ++i) out.push_back(WideToUtf8(w[i]));
  if (w) LocalFree(w);
  return out;
}

TEST(InstallWindowsTest, MakeCmdLineSplitsBack) {
  const std::vector<std::vector<std::string>> cases = {
      {""},
      {"", ""},
      {"a", "", "b"},
      {"plain"},
      {"with blank"},
      {"  leading and trailing  "},
      {"tab\there", "\t"},
      {"\"", "\"\"", "a\"b", "\"quoted\""},
      {R"(back\slash)", R"(two\\slashes)", R"(trail\)", R"(trail\\)"},
      {R"(C:\Program Files\)", R"(C:\Program Files\\)"},
      {R"(before\"quote)", R"(before\\"quote)", R"(\\\"x y)"},
      {R"(C:\Program Files\Wyrelink\wyrelink-gui.exe)", ""},
      {"Wyrelink 链接", "ÄÖÜ ß", "emoji 🙂", "日本"},
      {"/push", "%1", "a&b|c<d>e^f"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {R"(C:\prog.exe)"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string line = makeCmdLine(argv);
    EXPECT_EQ(splitBySystem(line), args) << line;
  }
  // The form the installer hands the GUI: the quoted path, a blank, "".
  EXPECT_EQ(makeCmdLine({R"(C:\Program Files\W\wyrelink-gui.exe)", ""}),
            R"("C:\Program Files\W\wyrelink-gui.exe" "")");
  EXPECT_EQ(makeCmdLine({R"(C:\W\wyrelink-gui.exe)", ""}), R"(C:\W\wyrelink-gui.exe "")");
}

TEST(InstallWindowsTest, FailureActionsArgument) {
  // The service manager of Wine accepts failure actions but keeps none, so
  // the argument itself is checked.
  FailureActionsArg arg(recoveryActions());
  EXPECT_EQ(arg.info.dwResetPeriod, 60u);
  EXPECT_EQ(arg.info.lpRebootMsg, nullptr);
  EXPECT_EQ(arg.info.lpCommand, nullptr);
  ASSERT_EQ(arg.info.cActions, 9u);
  ASSERT_EQ(arg.info.lpsaActions, arg.actions.data());
  const DWORD wantMs[] = {1000, 2000, 4000, 9000, 16000, 25000, 36000, 49000, 64000};
  for (DWORD i = 0; i < arg.info.cActions; ++i) {
    EXPECT_EQ(arg.info.lpsaActions[i].Type, SC_ACTION_RESTART) << i;
    EXPECT_EQ(arg.info.lpsaActions[i].Delay, wantMs[i]) << i;
  }
}

TEST(InstallWindowsTest, EnvironmentBlock) {
  auto b = environmentBlock({"A=1", "PATH=C:\\x;C:\\y", "=C:=C:\\"});
  ASSERT_TRUE(b) << b.error().Message();
  const wchar_t nul = L'\0';
  EXPECT_EQ(*b, std::wstring(L"A=1") + nul + L"PATH=C:\\x;C:\\y" + nul + L"=C:=C:\\" + nul + nul);
  EXPECT_EQ(*environmentBlock({}), std::wstring(2, nul));
  EXPECT_FALSE(environmentBlock({"NOEQUALS"}));
  EXPECT_FALSE(environmentBlock({std::string("A=x\0y", 5)}));
}

TEST(InstallWindowsTest, TokenStart) {
  // Our own token, made primary by the wrapper, starts a child that reports
  // through its exit status.
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own));
  HANDLE token = nullptr;
  Error err = install::DuplicateTokenEx(own, 0x18B, nullptr, SecurityImpersonation, TokenPrimary, &token);
  CloseHandle(own);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_NE(token, nullptr);

  ProcAttr attr;
  attr.sys.creationFlags = CREATE_NEW_CONSOLE;
  attr.sys.hideWindow = true;
  auto started = install::CreateProcessWithTokenW(token, {"cmd.exe", "/c", "exit", "7"}, attr);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_NE(started->pid, 0u);
  ASSERT_EQ(WaitForSingleObject(started->process, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(started->process, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(started->process);

  // A NUL inside the command line is refused before the system sees it.
  auto bad = install::CreateProcessWithTokenW(token, {"cmd.exe", std::string("a\0b", 3)}, attr);
  EXPECT_FALSE(bad);
  CloseHandle(token);

  // The wrapper says "invalid" for a token that is no token.
  HANDLE none = nullptr;
  EXPECT_TRUE(install::DuplicateTokenEx(nullptr, 0, nullptr, SecurityImpersonation, TokenPrimary, &none));
}

TEST(InstallWindowsTest, UserTokenWithoutShellWindow) {
  if (GetShellWindow() != nullptr) GTEST_SKIP() << "a desktop shell runs here";
  // Wine has no shell window: way 1 cannot find the desktop's user.
  auto t = getUserToken();
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Message().starts_with("call native GetShellWindow: ")) << t.error().Message();
}

}  // namespace
}  // namespace wy::gui::install
