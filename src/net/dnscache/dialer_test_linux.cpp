// A host with a dead address first: the race reaches the live one after the
// head start instead of waiting out the dead one's connect.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "base/fmt.h"
#include "net/conn.h"
#include "net/dnscache/dnscache.h"

namespace wy::net::dnscache {
namespace {

// A loopback address whose SYNs go unanswered: a listener that never
// accepts, its one-place queue filled, drops every further connection
// attempt, as a black-holed route does.
class blackHole {
 public:
  blackHole() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "listen on 127.0.0.2";
      return;
    }
    port_ = ntohs(a.sin_port);
    // Fill the queue until a connect no longer completes at once.
    for (int i = 0; i < 8; i++) {
      auto c = Dial(
          Background(), Sprintf("127.0.0.2:%d", port_),
          {.network = "tcp4", .timeout = std::chrono::milliseconds(200), .keepAlive = {}, .control = {}});
      if (!c) return;
      fillers_.push_back(std::move(*c));
    }
    ADD_FAILURE() << "the queue never filled";
  }
  ~blackHole() { ::close(fd_); }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Conn>> fillers_;
};

TEST(DialerLinuxTest, ABlackHoledFirstAddressCostsOnlyTheHeadStart) {
  blackHole dead;
  ASSERT_NE(dead.Port(), 0);
  auto live = ListenTCP("127.0.0.1", dead.Port());
  if (!live) GTEST_SKIP() << "the port is taken on 127.0.0.1: " << live.error().Message();
  ResolverConfig rc;
  rc.Forward = [](const Context&, std::string_view) {
    return std::expected<std::vector<std::string>, Error>({"127.0.0.2", "127.0.0.1"});
  };
  auto fwd = [](const Context& ctx, std::string_view network, std::string_view addr) {
    return Dial(ctx, addr,
                {.network = network, .timeout = std::chrono::seconds(30), .keepAlive = {}, .control = {}});
  };
  auto dial = Dialer(fwd, std::make_shared<Resolver>(std::move(rc)));
  const auto start = std::chrono::steady_clock::now();
  auto c = dial(Background(), "tcp", Sprintf("logs.example:%d", dead.Port()));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->RemoteAddr(), Sprintf("127.0.0.1:%d", dead.Port()));
  EXPECT_LT(took, std::chrono::seconds(1));
  std::cout << "connected to the live address after " << took.count() << " ms\n";
}

}  // namespace
}  // namespace wy::net::dnscache
