#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "base/win_strings.h"
#include "pie/pie_internal.h"
#include "pie/pie_test.h"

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
