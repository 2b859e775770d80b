// The Windows way for real (under Wine here). The version value is missing
// under Wine, so a notification is a balloon on a temporary icon (Wine's
// system tray shows it). Programs are run with this test program as the
// program: the disabled helper tests below are what it does when started so.

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/strings.h"
#include "beeep/beeep.h"

namespace wy::beeep {
namespace {

std::string selfPath() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return Utf16ToUtf8(std::u16string(buf, buf + n));
}

// Prints the arguments it was given after the two gtest flags, one a line.
TEST(BeeepHelper, DISABLED_Prints) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 3; i < argc; ++i) {
    std::wstring w(argv[i]);
    std::printf("arg[%s]\n", Utf16ToUtf8(std::u16string(w.begin(), w.end())).c_str());
  }
  std::fflush(stdout);
  LocalFree(argv);
}

// Starts a copy of itself that inherits its output, and then both hang: only
// stopping the whole tree ends a reader of that output.
TEST(BeeepHelper, DISABLED_Hangs) {
  if (!GetEnvironmentVariableW(L"BEEEP_HELPER_CHILD", nullptr, 0)) {
    SetEnvironmentVariableW(L"BEEEP_HELPER_CHILD", L"1");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = GetCommandLineW();
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  Sleep(INFINITE);
}

TEST(BeeepHelper, DISABLED_Fails) { FAIL() << "as asked"; }

std::vector<std::string> helperArgs(const char* name) {
  return {std::string("--gtest_filter=BeeepHelper.DISABLED_") + name, "--gtest_also_run_disabled_tests"};
}

TEST(BeeepWin32Test, RunProgramOutputLimitAndStatus) {
  struct Case {
    const char* helper;
    std::vector<std::string> extra;
    std::chrono::milliseconds limit;
    std::string wantErr;               // a part of it; empty for none
    std::vector<std::string> wantOut;  // parts of it
  } cases[] = {
      {"Prints",
       {"a b", R"(say "hi" \there\)", ""},
       std::chrono::milliseconds(60000),
       "",
       {"arg[a b]", R"(arg[say "hi" \there\])", "arg[]"}},
      {"Hangs", {}, std::chrono::milliseconds(300), "stopped after 300 ms", {}},
      {"Fails", {}, std::chrono::milliseconds(60000), "exit status 1", {"as asked"}},
  };
  for (const auto& c : cases) {
    auto args = helperArgs(c.helper);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string out;
    Error err = detail::runProgram(selfPath(), args, c.limit, &out);
    EXPECT_EQ(err ? err.Message().find(c.wantErr) != std::string::npos : c.wantErr.empty(), true)
        << c.helper << ": " << (err ? err.Message() : "no error");
    for (const auto& want : c.wantOut)
      EXPECT_NE(out.find(want), std::string::npos) << c.helper << ": " << out;
  }
}

TEST(BeeepWin32Test, MissingProgramIsAnError) {
  Error err = detail::runProgram(selfPath() + ".missing.exe", {}, std::chrono::milliseconds(60000), nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("exec: ", 0), 0u) << err.Message();
}

// The toast functions are bound by name at run time; a misspelt name would
// silently turn every toast into a balloon. Wine's combase has them all.
TEST(BeeepWin32Test, ToastFunctionsBindFromCombase) {
  Error err = detail::toastFunctions();
  EXPECT_FALSE(err) << err.Message();
}

TEST(BeeepWin32Test, BalloonIsShown) { EXPECT_FALSE(detail::show({"织岚", "已连接", ""})); }

TEST(BeeepWin32Test, NotifyReturnsAtOnce) {
  EXPECT_FALSE(Notify("织岚", "已连接", ""));
  detail::drain();
}

}  // namespace
}  // namespace wy::beeep
