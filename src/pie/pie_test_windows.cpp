#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/os.h"
#include "base/win_strings.h"
#include "pie/pie_internal.h"
#include "pie/pie_test.h"
#include "util/desktop/desktop.h"

namespace wy::pie::testing {

std::string selfPath() {
  std::wstring buf(32768, L'\0');
  buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return WideToUtf8(buf);
}

std::vector<std::string> ownArgs() {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; i++) args.push_back(WideToUtf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

errPipe makeErrPipe() {
  HANDLE r = nullptr, w = nullptr;
  EXPECT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
  return {OSFile{reinterpret_cast<intptr_t>(w)},
          std::make_unique<detail::fileStream>(reinterpret_cast<intptr_t>(r)), [w] { ::CloseHandle(w); }};
}

std::optional<int> platformChild(const std::string& mode, const std::vector<std::string>& args) {
  if (mode == "handle") {
    // The parent's inheritable event by its number: set only if it was inherited.
    auto h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::stoll(args.at(0))));
    const bool set = ::SetEvent(h);
    writeLine(std::string(R"({"method":"t.Report","params":[")") + (set ? "set" : "not set") +
              R"("],"id":1})");
    readLine();
    return 0;
  }
  if (mode == "sleep") {
    ::Sleep(60000);  // a process that lives until the test ends it
    return 0;
  }
  if (mode == "starts") {
    // As the window process does: the link opener's way, and a plain start as
    // the web engine makes its own processes; both grandchildren sleep.
    const std::vector<std::string> sleeper = {selfPath(), "--gtest_brief=1",
                                              "--gtest_also_run_disabled_tests",
                                              "--gtest_filter=PieChild.DISABLED_Run", "sleep"};
    Error err = util::desktop::detail::startProcess(sleeper);
    std::wstring cmd = Utf8ToWide(util::desktop::CommandLine(sleeper));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!err &&
        !::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      err = LastSysError();
    }
    if (!err) {
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
    }
    writeLine(std::string(R"({"method":"t.Report","params":[")") + (err ? "failed" : "started") +
              R"("],"id":1})");
    readLine();
    // Alive until the parent has looked.
    writeLine(R"({"method":"t.Gated","params":["checked"],"id":2})");
    readLine();
    return 0;
  }
  return std::nullopt;
}

namespace {

TEST(PieWindowsTest, ChildInheritsNoOtherHandle) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE ev = ::CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_TRUE(ev);
  linked c("handle", {std::to_string(reinterpret_cast<intptr_t>(ev))});
  ASSERT_TRUE(c.server);
  c.served();
  EXPECT_EQ(c.got(), std::vector<std::string>{"not set"});
  EXPECT_EQ(::WaitForSingleObject(ev, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ::CloseHandle(ev);
}

// The processes of this test program whose parent is pid (a console host the
// system may give the child is not one of them).
std::vector<DWORD> childrenOf(DWORD pid) {
  const std::string self = selfPath();
  const std::wstring name = Utf8ToWide(self.substr(self.find_last_of("\\/") + 1));
  std::vector<DWORD> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e)) {
    if (e.th32ParentProcessID == pid && ::lstrcmpiW(e.szExeFile, name.c_str()) == 0)
      out.push_back(e.th32ProcessID);
  }
  ::CloseHandle(snap);
  return out;
}

// Whether pid is in the job of the link's children.
bool inChildJob(DWORD pid) {
  HANDLE p = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  EXPECT_TRUE(p) << pid;
  BOOL in = FALSE;
  EXPECT_TRUE(::IsProcessInJob(p, reinterpret_cast<HANDLE>(detail::childJob()), &in)) << ::GetLastError();
  ::CloseHandle(p);
  return in != FALSE;
}

// The window process ends with the tray (the job); the browser that the link
// opener starts from it must not, while the web engine's own processes do.
TEST(PieWindowsTest, OnlyTheLinkOpenerLeavesTheChildrensJob) {
  linked c("starts");
  ASSERT_TRUE(c.server);
  ASSERT_NE(detail::childJob(), 0);
  while (c.got().empty()) ::Sleep(10);
  ASSERT_EQ(c.got(), std::vector<std::string>{"started"});
  const DWORD child = c.server->Getpid();
  std::vector<DWORD> grand = childrenOf(child);
  ASSERT_EQ(grand.size(), 2u);
  EXPECT_TRUE(inChildJob(child)) << "the window process";
  // Only the opener's start asks to break away, so the one outside is its.
  std::vector<bool> in;
  for (DWORD pid : grand) in.push_back(inChildJob(pid));
  EXPECT_EQ(std::count(in.begin(), in.end(), false), 1) << "the opener's process broke away";
  EXPECT_EQ(std::count(in.begin(), in.end(), true), 1) << "a plain child stays in the job";
  for (DWORD pid : grand) {
    if (HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
      ::TerminateProcess(p, 1);
      ::CloseHandle(p);
    }
  }
  {
    std::lock_guard lock(c.mu);
    c.gates["\"checked\""].Set();
  }
  c.served();
}

// No request to stop can be sent: Close says so at once, and the child ends
// by itself at the end of its input.
TEST(PieWindowsTest, CloseEndsTheChildThroughItsInput) {
  linked c("exit-on-eof");
  ASSERT_TRUE(c.server);
  c.isReady.Wait();
  Error err = c.server->Close();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "not supported by windows");
  c.server->Wait();
  c.served();
}

}  // namespace
}  // namespace wy::pie::testing
