/*
 * Checks how the default-route interface is chosen, how the Linux route tables are parsed, which
 * address families the socket hook binds, and how dials go through a SOCKS5 proxy. The first three
 * work on tables of plain data, while the dial tests use real loopback sockets. recordingBinder
 * takes the place of the system's binding, and socksStandIn plays a proxy on a thread of its own.
 * Tests look at what these two recorded only after a dial has returned, and expectEcho then shows
 * that the connection carries the caller's bytes.
 */
#include "net/netns/netns.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/fmt.h"

namespace wy::net::netns {
namespace {

using types::logger::Logf;

// The defaults describe an adapter that is up, with both families enabled, so a case spells out
// only what it changes.
Adapter adapter(uint32_t index, uint32_t metric, std::string description = "Ethernet", uint32_t type = 6,
                uint32_t flags = kAdapterIPv4Enabled | kAdapterIPv6Enabled, uint32_t oper = kIfOperStatusUp) {
  // The values fill Adapter by position, so their order has to follow its fields; index 2 gets the
  // name "if2".
  return {index, type, std::move(description), flags, oper, metric, Sprintf("if%d", index)};
}

// Routes are written as {interface index, prefix length, metric}. In the first row adapter 1 costs
// 50 + 10 = 60 and adapter 2 costs 5 + 20 = 25, so 2 wins although its route alone is dearer.
TEST(DefaultRouteInterfaceTest, Choice) {
  struct Case {
    const char* name;
    Family family;
    std::vector<Adapter> adapters;
    std::vector<Route> routes;
    std::optional<uint32_t> want;
  };
  // Where a row rules out one of two candidates, that one is the cheaper, so it would win if the
  // filter let it through: loopback costs 0 + 0 against 100 + 500. The tunnel rows show that
  // description and virtual type must both match; either one alone keeps the adapter.
  const std::vector<Case> cases = {
      {"cheapest sum of route and interface metric",
       Family::kIPv4,
       {adapter(1, 50), adapter(2, 5)},
       {{1, 0, 10}, {2, 0, 20}},
       2},
      {"tie goes to the earlier route",
       Family::kIPv4,
       {adapter(1, 5), adapter(2, 5)},
       {{2, 0, 10}, {1, 0, 10}},
       2},
      {"our tunnel is never chosen",
       Family::kIPv4,
       {adapter(1, 1, "Wyrelink Tunnel", kIfTypePropVirtual), adapter(2, 100)},
       {{1, 0, 0}, {2, 0, 100}},
       2},
      {"the userspace tunnel driver's adapter neither",
       Family::kIPv6,
       {adapter(1, 1, "Wintun Userspace Tunnel #2", kIfTypePropVirtual), adapter(2, 100)},
       {{1, 0, 0}, {2, 0, 100}},
       2},
      {"another virtual adapter may carry the route",
       Family::kIPv4,
       {adapter(1, 1, "Hyper-V Virtual Ethernet", kIfTypePropVirtual), adapter(2, 100)},
       {{1, 0, 0}, {2, 0, 100}},
       1},
      {"the tunnel's description alone on a physical type is kept",
       Family::kIPv4,
       {adapter(1, 1, "Wyrelink Tunnel"), adapter(2, 100)},
       {{1, 0, 0}, {2, 0, 0}},
       1},
      {"down adapters are skipped",
       Family::kIPv4,
       {adapter(1, 1, "Wi-Fi", 71, kAdapterIPv4Enabled, 2), adapter(2, 100)},
       {{1, 0, 0}, {2, 0, 0}},
       2},
      {"loopback is skipped",
       Family::kIPv4,
       {adapter(1, 0, "Loopback Pseudo-Interface 1", kIfTypeSoftwareLoopback), adapter(2, 100)},
       {{1, 0, 0}, {2, 0, 500}},
       2},
      {"family not enabled on the adapter",
       Family::kIPv6,
       {adapter(1, 0, "Ethernet", 6, kAdapterIPv4Enabled), adapter(2, 100)},
       {{1, 0, 0}, {2, 0, 500}},
       2},
      {"only default routes count",
       Family::kIPv4,
       {adapter(1, 0), adapter(2, 100)},
       {{1, 24, 0}, {2, 0, 500}},
       2},
      {"no default route", Family::kIPv4, {adapter(1, 0)}, {{1, 8, 0}}, std::nullopt},
      {"route through an unknown interface", Family::kIPv4, {adapter(1, 0)}, {{7, 0, 0}}, std::nullopt},
      {"only the tunnel has a default route",
       Family::kIPv4,
       {adapter(1, 0, "Wyrelink Tunnel", kIfTypePropVirtual), adapter(2, 0)},
       {{1, 0, 0}},
       std::nullopt},
      {"metrics near the top do not overflow",
       Family::kIPv4,
       {adapter(1, 0xffffffff), adapter(2, 1)},
       {{1, 0, 0xffffffff}, {2, 0, 0xfffffff0}},
       2},
  };
  for (const Case& tc : cases) {
    auto got = DefaultRouteInterface(tc.adapters, tc.family, tc.routes);
    // Kept optional so that "no adapter" equals only a nullopt want and can't be mistaken for an
    // index.
    std::optional<uint32_t> gotIndex;
    if (got) gotIndex = got->index;
    EXPECT_EQ(gotIndex, tc.want) << tc.name;
  }
}

TEST(ParseProcRoutesTest, DefaultRoutesOnly) {
  const std::string v4 =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t010200C0\t0002\t0\t0\t5\t00000000\t0\t0\t0\n"  // not up
      "tun9\t00000000\t00000000\t0001\t0\t0\t7\t00000000\t0\t0\t0\n"   // unknown device
      "eth1\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "garbage line\n";
  // Replaces the system's lookup of a device's index. 0 means there is no such device, as real
  // indexes start at 1, and so the route through tun9 is dropped.
  auto indexOf = [](std::string_view dev) -> uint32_t {
    if (dev == "eth0") return 4;
    if (dev == "eth1") return 5;
    if (dev == "wlan0") return 6;
    if (dev == "lo") return 1;
    return 0;
  };
  auto r4 = detail::parseProcRoutes(Family::kIPv4, v4, indexOf);
  ASSERT_EQ(r4.size(), 2u);
  // Routes come out in the order of their lines, which matters because DefaultRouteInterface
  // settles ties by order.
  EXPECT_EQ(r4[0].interfaceIndex, 4u);
  EXPECT_EQ(r4[0].metric, 100u);
  EXPECT_EQ(r4[1].interfaceIndex, 5u);
  EXPECT_EQ(r4[1].metric, 600u);

  // This table has no header, and its numbers are hex: prefix length 40 is 64 bits, metric
  // 00000400 is 1024. The flags of lo's line, 00200200, contain the reject bit 0200 and lack the
  // up bit.
  const std::string v6 =
      "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fd000000000000000000000000000001 00000400 00000003 00000000 00000003     eth0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
  auto r6 = detail::parseProcRoutes(Family::kIPv6, v6, indexOf);
  ASSERT_EQ(r6.size(), 1u) << "the prefix route and lo's reject route are left out";
  EXPECT_EQ(r6[0].interfaceIndex, 4u);
  EXPECT_EQ(r6[0].metric, 0x400u);
}

// Notes the family of each Bind and leaves the socket alone, so that tests can pass any handle.
class recordingBinder final : public Binder {
 public:
  // The call is recorded before fail is returned, so a refused bind is listed too.
  Error Bind(Family f, RawSocket) override {
    std::lock_guard l(mu);
    calls.push_back(f == Family::kIPv4 ? "v4" : "v6");
    return fail;
  }
  std::mutex mu;
  std::vector<std::string> calls;
  // What Bind returns; the default, an empty Error, means success.
  Error fail;
};

TEST(ControlTest, WhichFamiliesAreBound) {
  struct Case {
    std::string network, address;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"tcp", "192.0.2.1:443", {"v4", "v6"}},
      {"udp", "192.0.2.1:53", {"v4", "v6"}},
      {"tcp4", "192.0.2.1:443", {"v4"}},
      {"udp4", "192.0.2.1:53", {"v4"}},
      {"tcp6", "[2001:db8::1]:443", {"v6"}},
      {"udp6", "[2001:db8::1]:53", {"v6"}},
      {"unix", "/tmp/sock", {}},
      {"tcp4", "127.0.0.1:48913", {}},
      {"tcp", "127.200.3.4:80", {}},
      {"tcp6", "[::1]:80", {}},
      {"tcp4", "128.0.0.1:80", {"v4"}},
  };
  for (const Case& tc : cases) {
    // A new recorder for each row, since calls would otherwise add up.
    auto b = std::make_shared<recordingBinder>();
    ControlFn control = NewControl(b);
    EXPECT_FALSE(control(tc.network, tc.address, 0)) << tc.network << " " << tc.address;
    EXPECT_EQ(b->calls, tc.want) << tc.network << " " << tc.address;
  }
  auto b = std::make_shared<recordingBinder>();
  // "tcp" would go on to v6 after a success, so the single entry in calls proves that the hook
  // stopped. The binder's error has to come back unchanged.
  b->fail = Error::New("setsockopt: not allowed");
  EXPECT_EQ(NewControl(b)("tcp", "192.0.2.1:443", 0), b->fail);
  EXPECT_EQ(b->calls, std::vector<std::string>{"v4"}) << "the first failure ends the hook";
}

// A loopback SOCKS5 proxy stand-in that, once a CONNECT succeeds, is itself
// the far end: it echoes what it reads.
class socksStandIn {
 public:
  // The modes differ in how far the exchange gets: kHangUp and kSilent stop after the greeting,
  // kNeedsAuth turns down the offered methods, kRefuse answers the CONNECT with code 5, and kOK
  // goes on to echo.
  enum class Mode { kOK, kRefuse, kNeedsAuth, kHangUp, kSilent };
  explicit socksStandIn(Mode mode) : mode_(mode) {
    // Port 0 lets the system pick a free port. If listening fails, no thread is started and Addr()
    // reports port 0.
    auto l = ListenTCP("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    if (!l) return;
    l_ = std::move(*l);
    // Started last, because serve() uses l_ without a check.
    t_ = std::thread([this] { serve(); });
  }
  ~socksStandIn() {
    // serve() leaves its loop only when Accept fails, so the listener is closed before the join. A
    // connection still being served must end from the client's side first; tests therefore declare
    // the proxy before the client connection, which is then destroyed earlier.
    if (l_) l_->Close();
    if (t_.joinable()) t_.join();
  }
  std::string Addr() const { return Sprintf("127.0.0.1:%d", l_ ? l_->Port() : 0); }
  // Returns a copy made under the lock, as the serving thread writes request_.
  std::string Request() const {
    std::lock_guard l(mu_);
    return request_;
  }
  int Accepted() const { return accepted_; }

 private:
  // Serves one connection at a time; the next is accepted only after one() has returned.
  void serve() {
    for (;;) {
      auto c = l_->Accept();
      if (!c) return;
      ++accepted_;
      one(**c);
    }
  }
  void one(Conn& c) {
    // Three bytes are the greeting of a client without credentials: version, a count of 1, method
    // 0. With credentials the client sends four, so this proxy suits only dials without them.
    std::array<char, 3> hello{};
    // ReadFull returns an Error, so true means that not all bytes arrived.
    if (ReadFull(c, hello)) return;
    if (mode_ == Mode::kHangUp) return;
    if (mode_ == Mode::kSilent) {  // until the client gives up
      // The client sends nothing more while it waits for an answer, so this read lasts until it
      // closes its end.
      std::array<char, 1> more{};
      (void)c.Read(more);
      return;
    }
    if (mode_ == Mode::kNeedsAuth) {
      (void)c.Write(std::string{5, char(0xff)});
      return;
    }
    (void)c.Write(std::string{5, 0});
    // Version, command, a reserved byte and the address type, which decides how much follows.
    std::array<char, 4> head{};
    if (ReadFull(c, head)) return;
    std::string req(head.data(), head.size());
    // Address length plus two bytes of port: 6 for IPv4, 18 for IPv6. A name brings its own length
    // byte, so "logs.example.invalid" gives 20 + 2 = 22.
    size_t rest = 0;
    if (head[3] == 1) rest = 4 + 2;
    if (head[3] == 4) rest = 16 + 2;
    if (head[3] == 3) {
      std::array<char, 1> n{};
      if (ReadFull(c, n)) return;
      req += n[0];
      // Through uint8_t first: where char is signed, a length above 127 would turn negative and
      // then become a huge size_t.
      rest = size_t(uint8_t(n[0])) + 2;
    }
    std::string tail(rest, '\0');
    if (ReadFull(c, tail)) return;
    req += tail;
    {
      // Stored before the reply goes out, so a client whose dial has returned finds its own
      // request in Request().
      std::lock_guard l(mu_);
      request_ = req;
    }
    if (mode_ == Mode::kRefuse) {
      (void)c.Write(std::string{5, 5, 0, 1, 0, 0, 0, 0, 0, 0});
      return;
    }
    // Bound address given as a name, so the client must skip a variable length.
    (void)c.Write(std::string{5, 0, 0, 3, 4, 'p', 'r', 'x', 'y', 0x1f, 0x40});
    // Bytes go back in whatever pieces they arrive, until the client closes.
    std::array<char, 64> buf{};
    for (;;) {
      auto n = c.Read(buf);
      if (!n) return;
      if (!c.Write(std::string_view(buf.data(), *n))) return;
    }
  }

  // Fixed before the thread starts, so it is read without a lock.
  const Mode mode_;
  std::unique_ptr<Listener> l_;
  // Started in the constructor's body, when the members declared below are already initialised.
  std::thread t_;
  mutable std::mutex mu_;
  std::string request_;
  // Atomic because the serving thread counts while the test's thread reads.
  std::atomic<int> accepted_{0};
};

// Sets only a network and a time limit, the latter so that a stuck dial cannot hang the test.
DialFunc plainDial() {
  return [](const Context& ctx, std::string_view network, std::string_view addr) {
    DialOptions o;
    o.network = network;
    o.timeout = std::chrono::seconds(10);
    return Dial(ctx, addr, o);
  };
}

// Bytes of the proxy's reply that the handshake left unread would show up here ahead of "ping". A
// failed ASSERT leaves only this helper; the calling test goes on.
void expectEcho(Conn& c) {
  ASSERT_TRUE(c.Write("ping").has_value());
  std::array<char, 4> got{};
  ASSERT_FALSE(ReadFull(c, got));
  EXPECT_EQ(std::string_view(got.data(), 4), "ping");
}

TEST(SOCKS5Test, ConnectByIPAndByName) {
  struct Case {
    std::string addr;
    std::string wantRequest;
  };
  // Ports go high byte first: 8080 is 0x1f90, 443 is 0x01bb. The IPv4-mapped address is sent as a
  // full sixteen bytes of type 4, not shortened to IPv4.
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", std::string{5, 1, 0, 1, 127, 0, 0, 1, 0x1f, char(0x90)}},
      {"logs.example.invalid:443",
       std::string{5, 1, 0, 3, 20} + "logs.example.invalid" + std::string{1, char(0xbb)}},
      {"[2001:db8::7]:443", std::string{5, 1, 0, 4, 0x20, 0x01, 0x0d, char(0xb8), 0, 0, 0,
                                        0, 0, 0, 0, 0,    0,    0,    0,          7, 1, char(0xbb)}},
      {"[::ffff:192.0.2.9]:80", std::string{5, 1, 0, 4,          0,          0,         0, 0, 0, 0, 0,
                                            0, 0, 0, char(0xff), char(0xff), char(192), 0, 2, 9, 0, 80}},
  };
  for (const Case& tc : cases) {
    // A proxy for each row, so Request() can only hold that row's bytes.
    socksStandIn proxy(socksStandIn::Mode::kOK);
    auto c = DialSOCKS5(Background(), plainDial(), proxy.Addr(), "tcp", tc.addr);
    ASSERT_TRUE(c.has_value()) << tc.addr << ": " << c.error().Message();
    expectEcho(**c);
    EXPECT_EQ(proxy.Request(), tc.wantRequest) << tc.addr;
  }
}

TEST(SOCKS5Test, Failures) {
  struct Case {
    socksStandIn::Mode mode;
    std::string network, addr;
    std::string wantSuffix;
  };
  // The udp and port rows fail before the proxy is dialed. The name of 256 bytes, one more than a
  // length byte can hold, fails after the greeting.
  const std::vector<Case> cases = {
      {socksStandIn::Mode::kRefuse, "tcp", "127.0.0.1:9", "unknown error connection refused"},
      {socksStandIn::Mode::kNeedsAuth, "tcp", "127.0.0.1:9", "no acceptable authentication methods"},
      {socksStandIn::Mode::kHangUp, "tcp", "127.0.0.1:9", "unexpected EOF"},
      {socksStandIn::Mode::kOK, "udp", "127.0.0.1:9", "network not implemented"},
      {socksStandIn::Mode::kOK, "tcp", "127.0.0.1:99999", "invalid port \"99999\""},
      {socksStandIn::Mode::kOK, "tcp", std::string(256, 'a') + ":1", "FQDN too long"},
  };
  for (const Case& tc : cases) {
    socksStandIn proxy(tc.mode);
    auto c = DialSOCKS5(Background(), plainDial(), proxy.Addr(), tc.network, tc.addr);
    ASSERT_FALSE(c.has_value()) << tc.wantSuffix;
    const std::string& msg = c.error().Message();
    EXPECT_TRUE(msg.starts_with(Sprintf("socks connect %s %s->", tc.network, proxy.Addr()))) << msg;
    EXPECT_TRUE(msg.ends_with(tc.wantSuffix)) << msg;
  }
  // A proxy that is not there.
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  // The port is read before reset() destroys the listener; afterwards nothing listens there, so
  // the forward dial itself fails.
  const std::string gone = Sprintf("127.0.0.1:%d", (*l)->Port());
  l->reset();
  auto c = DialSOCKS5(Background(), plainDial(), gone, "tcp", "127.0.0.1:9");
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().Message().find("connect"), std::string::npos) << c.error().Message();
}

TEST(FromDialerTest, AllProxySettings) {
  auto echo = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(echo.has_value());
  // Answers a single connection. Only the direct dial near the end reaches it: the first proxy
  // echoes by itself, and the silent one never connects to target.
  std::thread server([&] {
    auto c = (*echo)->Accept();
    if (!c) return;
    std::array<char, 4> buf{};
    if (!ReadFull(**c, buf)) (void)(*c)->Write(std::string_view(buf.data(), 4));
  });
  const std::string target = Sprintf("127.0.0.1:%d", (*echo)->Port());
  std::vector<std::string> logs;
  // Rendered at once, because format and args are only views of the caller's data.
  Logf logf(
      [&](std::string_view format, std::span<const FmtArg> args) { logs.push_back(Vsprintf(format, args)); });
  const Dialer d{std::chrono::seconds(10), std::chrono::seconds(30)};

  socksStandIn proxy(socksStandIn::Mode::kOK);
  auto b = std::make_shared<recordingBinder>();
  auto viaSocks = FromDialerWith(logf, d, b, "socks5://" + proxy.Addr());
  // Names under .invalid do not resolve, so success shows that the name went to the proxy
  // unresolved.
  auto c = viaSocks(Background(), "tcp", "logs.example.invalid:443");
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  expectEcho(**c);
  EXPECT_EQ(proxy.Accepted(), 1);
  EXPECT_TRUE(b->calls.empty()) << "the proxy is on loopback";
  EXPECT_TRUE(logs.empty());

  // Settings that name no SOCKS5 proxy leave the dialer as it is.
  for (std::string bad : {"http://127.0.0.1:3128", "socks5://[::1", "socks5://h:0", ""}) {
    logs.clear();
    // Built but not called: a bad setting is reported when it is read, not at the first dial.
    auto direct = FromDialerWith(logf, d, b, bad);
    // An empty setting counts as none and is passed over without a message.
    if (bad.empty()) {
      EXPECT_TRUE(logs.empty());
    } else {
      ASSERT_EQ(logs.size(), 1u) << bad;
      EXPECT_TRUE(logs[0].starts_with(Sprintf("netns: ignoring ALL_PROXY %q: ", bad))) << logs[0];
    }
  }
  // The dial's time limit covers a proxy that never answers.
  socksStandIn silent(socksStandIn::Mode::kSilent);
  // Background() has no deadline, so the 200 ms of the dialer are what ends this dial.
  auto viaSilent = FromDialerWith(logf, {std::chrono::milliseconds(200), {}}, b, "socks5://" + silent.Addr());
  auto sc = viaSilent(Background(), "tcp", target);
  ASSERT_FALSE(sc.has_value());
  EXPECT_TRUE(Is(sc.error(), ErrDeadlineExceeded)) << sc.error().Message();

  auto direct = FromDialerWith(logf, d, b, std::nullopt);
  auto dc = direct(Background(), "tcp", target);
  ASSERT_TRUE(dc.has_value()) << dc.error().Message();
  expectEcho(**dc);
  // Still 1, so the direct dial did not go through the proxy.
  EXPECT_EQ(proxy.Accepted(), 1);
  EXPECT_TRUE(b->calls.empty()) << "loopback is never bound";
  server.join();
}

// The real binder behind the dialer: loopback dials are never touched.
TEST(FromDialerTest, SystemBinderLeavesLoopbackAlone) {
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  std::vector<std::string> logs;
  auto dial = FromDialerWith(Logf([&](std::string_view format, std::span<const FmtArg> args) {
                               logs.push_back(Vsprintf(format, args));
                             }),
                             {std::chrono::seconds(10), {}}, SystemBinder(Logf()), std::nullopt);
  // "tcp" stands for both families and "tcp4" for one; neither may bind a loopback socket.
  for (std::string_view network : {"tcp", "tcp4"}) {
    auto c = dial(Background(), network, Sprintf("127.0.0.1:%d", (*l)->Port()));
    ASSERT_TRUE(c.has_value()) << network << ": " << c.error().Message();
    // The dial completes from the listener's queue, so accepting afterwards on the same thread
    // does not block.
    auto peer = (*l)->Accept();
    ASSERT_TRUE(peer.has_value());
  }
  EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace wy::net::netns
