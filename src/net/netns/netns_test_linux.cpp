#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/fmt.h"
#include "base/os.h"
#include "net/netns/netns.h"

namespace wy::net::netns {
namespace {

bool haveNetRaw() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("CapEff:"))
      return (std::stoull(line.substr(7), nullptr, 16) >> 13) & 1;  // CAP_NET_RAW
  }
  return false;
}

std::string boundDevice(int fd) {
  char dev[IFNAMSIZ] = "";
  socklen_t len = sizeof dev;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, &len), 0);
  return dev;
}

// The real binder on sockets that are never connected. A fresh socket gets
// the default route's device. Moving a socket that is already bound needs
// CAP_NET_RAW (as binding at all does on kernels before 5.7): without it the
// socket stays as it was and that is said once. The test runs a second time
// as an unprivileged user (see CMakeLists.txt).
TEST(SystemBinderLinuxTest, BindsToTheDefaultRouteDevice) {
  auto routes = ReadFile("/proc/net/route");
  if (!routes || routes->find("\t00000000\t") == std::string::npos)
    GTEST_SKIP() << "no IPv4 default route here";
  std::vector<std::string> logs;
  auto b = SystemBinder(types::logger::Logf([&](std::string_view format, std::span<const FmtArg> args) {
    logs.push_back(Vsprintf(format, args));
  }));

  const int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fresh, 0);
  Error err = b->Bind(Family::kIPv4, static_cast<RawSocket>(fresh));
  EXPECT_FALSE(err) << err.Message();
  const std::string device = boundDevice(fresh);
  ::close(fresh);
  EXPECT_NE(device, "");
  EXPECT_NE(device, "lo");

  for (int round = 0; round < 2; ++round) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 2), 0);
    err = b->Bind(Family::kIPv4, static_cast<RawSocket>(fd));
    EXPECT_FALSE(err) << err.Message();
    if (haveNetRaw()) {
      EXPECT_EQ(boundDevice(fd), device);
      EXPECT_TRUE(logs.empty());
    } else {
      EXPECT_EQ(boundDevice(fd), "lo");
      ASSERT_EQ(logs.size(), 1u) << "said once, not per socket";
      EXPECT_EQ(logs[0], "netns: not binding sockets to " + device + ": SO_BINDTODEVICE needs CAP_NET_RAW");
    }
    ::close(fd);
  }
}

}  // namespace
}  // namespace wy::net::netns
