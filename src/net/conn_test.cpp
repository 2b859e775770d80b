/*
 * Exercises dialing, listening, closing and deadlines over real loopback sockets. Listeners ask
 * for port 0 and the tests dial whatever Port reports, so no fixed port has to be free. Where a
 * call has to block, a second thread plays the server or closes the socket after a short sleep;
 * the deadline tests need only one thread. An Error is true when it holds a failure, so
 * ASSERT_FALSE around ReadFull means the read succeeded.
 */
#include "net/conn.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/fmt.h"

namespace wy::net {
namespace {

// A connection made over loopback, with the listener's end of it.
struct connectedPair {
  // Dialing before Accept works on one thread because the kernel completes the handshake into the
  // listener's queue. ASSERT macros cannot be used in a constructor, so a failed step returns
  // early, leaves the later pointers null and shows up in ok().
  connectedPair() {
    auto ln = ListenTCP("127.0.0.1", 0);
    EXPECT_TRUE(ln.has_value());
    if (!ln) return;
    l = std::move(*ln);
    auto c = DialTCP("127.0.0.1", l->Port());
    EXPECT_TRUE(c.has_value());
    if (!c) return;
    client = std::move(*c);
    auto p = l->Accept();
    EXPECT_TRUE(p.has_value());
    if (p) peer = std::move(*p);
  }
  bool ok() const { return client && peer; }
  std::unique_ptr<Listener> l;
  std::unique_ptr<Conn> client, peer;
};

TEST(ConnTest, EchoAndEndOfStream) {
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value()) << l.error().Message();
  // Declared after the listener, so the thread is joined before the listener it uses is destroyed.
  // An ASSERT in here leaves only the lambda, not the test.
  std::jthread server([&] {
    auto c = (*l)->Accept();
    ASSERT_TRUE(c.has_value());
    char buf[5];
    ASSERT_FALSE(ReadFull(**c, buf));
    ASSERT_TRUE((*c)->Write(std::string_view(buf, 5)).has_value());
    (*c)->CloseWrite();
    char more[1];
    // Blocks until the client closes; end of stream and a reset both come back without a value.
    auto n = (*c)->Read(more);
    EXPECT_FALSE(n.has_value());
  });
  auto c = DialTCP("localhost", (*l)->Port());
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  ASSERT_TRUE((*c)->Write("hello").has_value());
  char got[5];
  ASSERT_FALSE(ReadFull(**c, got));
  EXPECT_EQ(std::string_view(got, 5), "hello");
  // No byte arrives for the two asked, so the result is ErrEOF; after one byte it would be
  // ErrUnexpectedEOF.
  char tail[2];
  EXPECT_EQ(ReadFull(**c, tail), ErrEOF) << "the peer ended at a boundary";
  (*c)->Close();
}

TEST(ConnTest, DialRefusedIsADialOpError) {
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  uint16_t port = (*l)->Port();
  l->reset();  // nobody listens there now
  auto c = DialTCP("127.0.0.1", port);
  ASSERT_FALSE(c.has_value());
  const auto* op = As<OpError>(c.error());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->op, "dial");
  // The prefix stops at "connect" because the cause begins with "connect:" on Linux and
  // "connectex:" on Windows.
  EXPECT_TRUE(c.error().Message().starts_with("dial tcp 127.0.0.1:" + std::to_string(port) + ": connect"))
      << c.error().Message();
}

TEST(ConnTest, CloseWakesABlockedAccept) {
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  std::jthread closer([&] {
    // The pause gives Accept time to block. If Close still came first, Accept would return
    // ErrClosed all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (*l)->Close();
  });
  auto c = (*l)->Accept();
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), ErrClosed);
}

// The peer keeps the connection (never even accepts it): only Close ends the read.
TEST(ConnTest, CloseWakesABlockedRead) {
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  auto c = DialTCP("127.0.0.1", (*l)->Port());
  ASSERT_TRUE(c.has_value());
  // Only Close is called here: the connection object has to outlive the Read being woken.
  std::jthread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (*c)->Close();
  });
  char buf[16];
  auto n = (*c)->Read(buf);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), ErrClosed);
}

// A peer that neither writes nor reads: only the deadline ends the call, and
// every call after it fails at once until the deadline moves.
TEST(ConnTest, DeadlineEndsAWaitingCall) {
  using std::chrono::steady_clock;
  struct Case {
    std::string name;
    bool write;
  } cases[] = {{"read", false}, {"write", true}};
  const std::string big(64 << 20, 'x');  // more than the socket buffers hold
  for (const auto& tc : cases) {
    // A fresh pair for each case keeps an expired deadline or half-sent data out of the next one.
    connectedPair p;
    ASSERT_TRUE(p.ok());
    char buf[16];
    auto call = [&] { return tc.write ? p.client->Write(big) : p.client->Read(buf); };
    if (tc.write) {
      p.client->SetWriteDeadline(steady_clock::now() + std::chrono::milliseconds(50));
    } else {
      p.client->SetReadDeadline(steady_clock::now() + std::chrono::milliseconds(50));
    }
    // The first call waits out the 50 ms; the second finds the deadline already passed and fails
    // before touching the socket.
    for (int i = 0; i < 2; ++i) {
      auto n = call();
      ASSERT_FALSE(n.has_value()) << tc.name;
      EXPECT_TRUE(Is(n.error(), ErrTimeout)) << tc.name << ": " << n.error().Message();
      EXPECT_NE(As<OpError>(n.error()), nullptr) << tc.name;
    }
  }
}

TEST(ConnTest, ClearedReadDeadlineWaitsForData) {
  connectedPair p;
  ASSERT_TRUE(p.ok());
  // One second in the past, so Read fails without waiting.
  p.client->SetReadDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  char buf[2];
  ASSERT_FALSE(p.client->Read(buf).has_value());
  // The zero time point lifts the limit, and the connection is still usable after the timeout.
  p.client->SetReadDeadline({});
  ASSERT_TRUE(p.peer->Write("ok").has_value());
  EXPECT_FALSE(ReadFull(*p.client, buf));
  EXPECT_EQ(std::string_view(buf, 2), "ok");
}

TEST(ConnTest, DialRunsControlOnEachSocketAndItsErrorFailsTheDial) {
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value()) << l.error().Message();
  const std::string addr = Sprintf("127.0.0.1:%d", (*l)->Port());
  std::vector<std::string> seen;
  auto c = Dial(Background(), addr,
                {.network = "tcp4",
                 .timeout = std::chrono::seconds(5),
                 .control = [&](std::string_view network, std::string_view a, RawSocket) {
                   seen.push_back(Sprintf("%s %s", network, a));
                   return Error{};
                 }});
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  // One address means one socket, so the hook runs exactly once and sees the family-specific
  // network name.
  EXPECT_EQ(seen, std::vector<std::string>{"tcp4 " + addr});

  const Error refused = Error::New("hook says no");
  auto bad = Dial(Background(), addr,
                  {.network = "tcp",
                   .timeout = std::chrono::seconds(5),
                   .control = [&](std::string_view, std::string_view, RawSocket) { return refused; }});
  ASSERT_FALSE(bad.has_value());
  // The hook's own error can still be found inside the OpError that Dial wraps around it.
  EXPECT_TRUE(Is(bad.error(), refused)) << bad.error().Message();
  EXPECT_NE(As<OpError>(bad.error()), nullptr);

  DialOptions udp;
  udp.network = "udp";
  // The network name is checked before any socket exists, so this fails even though a listener is
  // there.
  auto unknown = Dial(Background(), addr, udp);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "dial udp " + addr + ": unknown network udp");
  // A family the address does not have finds nothing to dial.
  DialOptions v6;
  v6.network = "tcp6";
  v6.timeout = std::chrono::seconds(5);
  // The IPv4 literal is refused when parsed as IPv6, so no connect is tried.
  EXPECT_FALSE(Dial(Background(), addr, v6).has_value());
}

}  // namespace
}  // namespace wy::net
