#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/temp_dir.h"
#include "fifo/fifo.h"

namespace wy::fifo {
namespace {

namespace fs = std::filesystem;

// A socket file at path; listening (a live reader) or closed at once (the
// file a killed reader leaves).
int socketFile(const fs::path& path, bool listening) {
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  if (listening) {
    EXPECT_EQ(::listen(s, 4), 0);
    return s;
  }
  ::close(s);
  return -1;
}

// A process id that was used a moment ago and is free now.
pid_t deadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(FifoLinuxTest, RemoveDeadChannelsTakesOnlySocketsOfEndedProcessesNobodyListensOn) {
  testing::TempDir dir;
  const auto oldRun = Getenv("XDG_RUNTIME_DIR");
  ASSERT_FALSE(Setenv("XDG_RUNTIME_DIR", dir.path()));
  const fs::path run = dir.fs();
  const std::string prefix = "wyrelink-test-dead-";
  auto at = [&](const std::string& rest) { return run / (prefix + rest); };

  const pid_t dead = deadPid(), dead2 = deadPid(), dead3 = deadPid();
  socketFile(at(std::to_string(dead)), false);  // left by a killed reader: removed
  int live = socketFile(at(std::to_string(Getpid())), true);
  int sandboxed = socketFile(at(std::to_string(dead2)), true);  // a reader in another pid namespace
  socketFile(at(std::to_string(dead3) + "x"), false);
  std::ofstream(at(std::to_string(dead3))) << "not a socket";
  socketFile(run / Sprintf("other-%d", dead), false);

  EXPECT_EQ(RemoveDeadChannels(prefix), 1);
  EXPECT_FALSE(fs::exists(at(std::to_string(dead))));
  for (const auto& kept :
       {at(std::to_string(Getpid())), at(std::to_string(dead2)), at(std::to_string(dead3) + "x"),
        at(std::to_string(dead3)), run / Sprintf("other-%d", dead)}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }
  EXPECT_EQ(RemoveDeadChannels(prefix), 0);

  ::close(live);
  ::close(sandboxed);
  ASSERT_FALSE(Setenv("XDG_RUNTIME_DIR", oldRun));
}

}  // namespace
}  // namespace wy::fifo
