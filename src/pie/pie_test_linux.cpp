#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

#include "pie/pie_internal.h"
#include "pie/pie_test.h"

namespace wy::pie::testing {

std::string selfPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> ownArgs() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string a; std::getline(f, a, '\0');) args.push_back(a);
  return args;
}

errPipe makeErrPipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {OSFile{fds[1]}, std::make_unique<detail::fileStream>(fds[0]), [fd = fds[1]] { ::close(fd); }};
}

namespace {

void onInterrupt(int) { ::_exit(5); }

}  // namespace

std::optional<int> platformChild(const std::string& mode, const std::vector<std::string>&) {
  if (mode == "fds") {
    std::string fds;
    DIR* d = ::opendir("/proc/self/fd");
    for (dirent* e; (e = ::readdir(d));) {
      if (e->d_name[0] == '.' || std::stoi(e->d_name) == ::dirfd(d)) continue;
      fds += std::string(fds.empty() ? "" : " ") + e->d_name;
    }
    ::closedir(d);
    std::string line = R"({"method":"t.Report","params":[")" + fds + R"("],"id":1})";
    writeLine(line);
    readLine();
    return 0;
  }
  if (mode == "ignore-interrupt" || mode == "stop-on-interrupt") {
    ::signal(SIGINT, mode == "ignore-interrupt" ? SIG_IGN : onInterrupt);
    writeLine(R"({"method":"t.Ready","params":[{}],"id":1})");
    readLine();
    for (;;) ::pause();
  }
  return std::nullopt;
}

namespace {

// Descriptors of the parent, close-on-exec or not, never reach the child:
// it has its standard input, output and error only.
TEST(PieLinuxTest, ChildInheritsOnlyItsStandardFiles) {
  const int leaky = ::dup(STDERR_FILENO);  // not close-on-exec
  ASSERT_GE(leaky, 0);
  linked c("fds");
  ::close(leaky);
  ASSERT_TRUE(c.server);
  c.served();
  EXPECT_EQ(c.got(), std::vector<std::string>{"0 1 2"});
}

// Close asks with SIGINT; a child that stops on it reports its exit, one
// that ignores it is killed after a second.
TEST(PieLinuxTest, CloseInterruptsThenKills) {
  struct Case {
    const char* mode;
    std::string want;
  } cases[] = {
      {"stop-on-interrupt", "exit status 5"},
      {"ignore-interrupt", "process killed after timeout waiting for process to stop"},
  };
  for (const auto& tc : cases) {
    linked c(tc.mode);
    ASSERT_TRUE(c.server);
    c.isReady.Wait();
    Error err = c.server->Close();
    ASSERT_TRUE(err) << tc.mode;
    EXPECT_EQ(err.Message(), tc.want);
    c.served();
    EXPECT_EQ(c.server->Close(), err) << "a second Close gives the first one's result";
    c.server->Wait();
  }
}

// A child that already ended and was waited for cannot be asked to stop:
// Close reports that at once.
TEST(PieLinuxTest, CloseAfterTheChildEnded) {
  auto s = startChild("stderr", {}, OSFile{-1});  // no standard error: it gets the null device
  ASSERT_TRUE(s);
  s->Wait();
  EXPECT_EQ(s->Close().Message(), "os: process already finished");
}

}  // namespace
}  // namespace wy::pie::testing
