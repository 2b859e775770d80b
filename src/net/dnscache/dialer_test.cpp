/*
 * Checks how the dialer orders, times and ends its dials, using a fake dial function and a
 * hand-moved clock; the last test uses real loopback sockets instead. A test gives addresses a
 * plan, and the fake notes when each dial starts and then follows the plan. Tests that need to
 * step in during a race run the dial on another thread, wait for a number of started dials, and
 * only then move the clock, release a plan or cancel. That order matters: the dialer arms its next
 * timer before it posts a dial, so a noted call means the timer is already set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/fmt.h"
#include "base/testing/env_scope.h"
#include "net/dnscache/dnscache.h"
#include "net/dnsfallback/dnsfallback.h"
#include "net/dnsfallback/relay_standin.h"
#include "net/http1/test_server.h"
#include "types/logger/log_lines.h"

namespace wy::net::dnscache {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using types::logger::testing::logLines;
using DialResult = std::expected<std::unique_ptr<Conn>, Error>;

// A connection that only knows its address and whether it was closed.
class fakeConn final : public Conn {
 public:
  // The Event comes from the address's plan and tests watch the plan's own member, so copies of an
  // Event have to share one state for Close to be noticed.
  fakeConn(std::string addr, Event closed) : addr_(std::move(addr)), closed_(std::move(closed)) {}
  std::expected<size_t, Error> Read(std::span<char>) override { return std::unexpected(ErrEOF); }
  std::expected<size_t, Error> Write(std::string_view p) override { return p.size(); }
  void Close() override { closed_.Set(); }
  void CloseWrite() override {}
  std::string LocalAddr() const override { return "127.0.0.1:1"; }
  std::string RemoteAddr() const override { return addr_; }
  void SetReadDeadline(std::chrono::steady_clock::time_point) override {}
  void SetWriteDeadline(std::chrono::steady_clock::time_point) override {}

 private:
  std::string addr_;
  Event closed_;
};

// What a dial to one address does.
enum class outcome {
  kConnects,
  kRefused,
  kWaitsThenConnects,       // after release, or the end of the context
  kWaitsThenRefused,        // the same, then refused
  kIgnoresContextConnects,  // after release only
};
struct plan {
  outcome how;
  Event release;
  Event closed;  // the connection made was closed
  bool ok() const { return how != outcome::kRefused && how != outcome::kWaitsThenRefused; }
  bool waits() const { return how != outcome::kConnects && how != outcome::kRefused; }
};

// The forward dial function: follows each address's plan and notes when
// (on the test's clock) each dial started.
class fakeDialer {
 public:
  explicit fakeDialer(Clock& clock) : clock_(clock), t0_(clock.Now()) {}

  std::shared_ptr<plan> Plan(const std::string& addr, outcome how) {
    auto s = std::make_shared<plan>();
    // Set before the plan is published under mu_ and left alone afterwards, because dials read it
    // without the lock. To change an address's behaviour, call Plan again: it swaps in a new plan,
    // and a dial already running keeps the old one.
    s->how = how;
    std::lock_guard lock(mu_);
    plans_[addr] = s;
    return s;
  }

  http1::DialFn fn() {
    return [this](const Context& ctx, std::string_view, std::string_view addr) -> DialResult {
      std::shared_ptr<plan> p;
      {
        std::lock_guard lock(mu_);
        // Noted before the plan is looked up or waited on, so blocked dials and addresses without
        // a plan count too. The time is an offset from the fake's creation, which is why tests can
        // expect 0, 300 and 600 ms.
        calls_.emplace_back(std::string(addr), clock_.Now() - t0_);
        cv_.notify_all();
        auto it = plans_.find(std::string(addr));
        if (it == plans_.end()) return std::unexpected(Errorf("dial tcp %s: no plan", addr));
        p = it->second;
      }
      // Reached with mu_ released: a dial blocked here must not keep other dials, Plan or Calls
      // from taking the lock.
      if (p->waits()) {
        if (p->how == outcome::kIgnoresContextConnects) {
          p->release.Wait();
        } else if (p->release.Wait(ctx)) {
          // The context ended before the release, so the dial fails with the context's error
          // whatever the plan says. This is how the losers of a decided race get off their worker
          // threads.
          return std::unexpected(ctx.Err());
        }
      }
      if (!p->ok()) return std::unexpected(Errorf("dial tcp %s: connect: connection refused", addr));
      return std::make_unique<fakeConn>(std::string(addr), p->closed);
    };
  }

  void WaitCalls(size_t n) {
    std::unique_lock lock(mu_);
    // Counts calls so far, not new ones, so dials that started before this wait are not missed.
    cv_.wait(lock, [&] { return calls_.size() >= n; });
  }
  std::vector<std::pair<std::string, Duration>> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Clock& clock_;
  const TimePoint t0_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<plan>> plans_;
  std::vector<std::pair<std::string, Duration>> calls_;
};

ResolverConfig config(LookupFn forward, Clock* clock, types::logger::Logf logf = {}) {
  ResolverConfig c;
  c.Forward = std::move(forward);
  c.clock = clock;
  c.logf = std::move(logf);
  return c;
}

LookupFn answer(std::vector<std::string> ips) {
  return [ips](const Context&, std::string_view) -> std::expected<std::vector<std::string>, Error> {
    return ips;
  };
}

// Spelled exactly as the dialer joins host and port, with brackets around IPv6, since plans are
// looked up by this string.
constexpr const char* kA4 = "127.0.0.1:443";
constexpr const char* kB4 = "127.0.0.2:443";
constexpr const char* kC6 = "[::1]:443";

// Runs one dial on a task of its own, so the test can move the clock.
class dialTask {
 public:
  dialTask(http1::DialFn dial, std::string addr)
      : t_([this, dial = std::move(dial), addr = std::move(addr)] { r_ = dial(Background(), "tcp", addr); }) {
  }
  DialResult& Result() {
    // Until the join the thread may still be writing r_. A second call skips the join and returns
    // the same result.
    if (t_.joinable()) t_.join();
    return r_;
  }
  ~dialTask() {
    if (t_.joinable()) t_.join();
  }

 private:
  // Must stay above t_: the thread starts during construction and assigns r_, which has to exist
  // by then.
  DialResult r_;
  std::thread t_;
};

struct raceFixture {
  ManualClock clock;
  fakeDialer net{clock};
  http1::DialFn dial =
      Dialer(net.fn(), std::make_shared<Resolver>(config(answer({"127.0.0.1", "127.0.0.2", "::1"}), &clock)));
  // Moves the clock by d once the race has armed its timer for the next start.
  void advance(Duration d) {
    // Without this wait the clock could move first: a 300 ms timer armed after a 300 ms step is
    // due at 600, and the test would wait for a dial that never starts.
    clock.WaitForTimers(1);
    clock.Advance(d);
  }
};

TEST(DialerTest, RaceAlternatesFamiliesWithStartsEvery300ms) {
  raceFixture f;
  f.net.Plan(kA4, outcome::kWaitsThenConnects);
  f.net.Plan(kC6, outcome::kWaitsThenConnects);
  auto b4 = f.net.Plan(kB4, outcome::kWaitsThenConnects);
  dialTask d(f.dial, "logs.example:443");
  f.net.WaitCalls(1);
  // One millisecond short of the gap, so nothing is due yet; the next step reaches 300 ms and
  // starts kC6.
  f.advance(299ms);
  f.advance(1ms);
  f.net.WaitCalls(2);
  f.advance(300ms);
  f.net.WaitCalls(3);
  b4->release.Set();
  auto& r = d.Result();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->RemoteAddr(), kB4);
  EXPECT_THAT(f.net.Calls(),
              ElementsAre(Pair(kA4, Duration(0ms)), Pair(kC6, Duration(300ms)), Pair(kB4, Duration(600ms))));
  // The third start is the last and arms no timer, and ending the race stops the timer anyway, so
  // none may be left on the clock.
  EXPECT_EQ(f.clock.Timers(), 0u);
}

TEST(DialerTest, AFailedDialStartsTheNextAtOnce) {
  raceFixture f;
  f.net.Plan(kA4, outcome::kRefused);
  auto c6 = f.net.Plan(kC6, outcome::kWaitsThenConnects);
  f.net.Plan(kB4, outcome::kWaitsThenRefused);
  dialTask d(f.dial, "logs.example:443");
  // Waiting for the second call matters: kA4's start armed a timer too, and kC6's start resets it.
  // The 300 ms below then count from kC6's start, which puts kB4 at 300.
  f.net.WaitCalls(2);
  f.advance(300ms);
  f.net.WaitCalls(3);
  c6->release.Set();
  auto& r = d.Result();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->RemoteAddr(), kC6);
  EXPECT_THAT(f.net.Calls(),
              ElementsAre(Pair(kA4, Duration(0ms)), Pair(kC6, Duration(0ms)), Pair(kB4, Duration(300ms))));
}

TEST(DialerTest, ALateWinnerIsClosed) {
  raceFixture f;
  auto a4 = f.net.Plan(kA4, outcome::kIgnoresContextConnects);
  auto c6 = f.net.Plan(kC6, outcome::kConnects);
  f.net.Plan(kB4, outcome::kWaitsThenConnects);
  dialTask d(f.dial, "logs.example:443");
  f.net.WaitCalls(1);
  f.advance(300ms);
  auto& r = d.Result();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->RemoteAddr(), kC6);
  EXPECT_EQ(f.net.Calls().size(), 2u);  // the race was decided before B4's turn
  a4->release.Set();
  f.net.WaitCalls(2);
  // A4 connects after the race: its connection must not leak. (The bound
  // only turns a leak into a failure instead of a hang.)
  auto [bound, cancel] = WithTimeout(Background(), 20s);
  EXPECT_FALSE(a4->closed.Wait(bound)) << "the late connection was not closed";
  cancel();
  // Ending a race closes connections that arrive late or are still queued, but the winner was
  // taken out before that and must reach the caller open.
  EXPECT_FALSE(c6->closed.IsSet());
}

TEST(DialerTest, WhenEveryDialFailsTheFirstErrorIsReturned) {
  raceFixture f;
  f.net.Plan(kA4, outcome::kRefused);
  f.net.Plan(kC6, outcome::kRefused);
  f.net.Plan(kB4, outcome::kRefused);
  // Needs no second thread or clock step: each refusal starts the next dial at once, so the race
  // ends with the clock still at 0.
  auto r = f.dial(Background(), "tcp", "logs.example:443");
  ASSERT_FALSE(r);
  // The first error is certain to be kA4's, because kC6 is dialed only after the race has received
  // that refusal.
  EXPECT_EQ(r.error().Message(), "dial tcp 127.0.0.1:443: connect: connection refused");
  EXPECT_EQ(f.net.Calls().size(), 3u);
}

TEST(DialerTest, ACancelledRaceStopsStarting) {
  raceFixture f;
  f.net.Plan(kA4, outcome::kWaitsThenConnects);
  auto [ctx, cancel] = WithCancel(Background());
  DialResult r;
  // A plain thread instead of dialTask, which dials with Background() and so could not be
  // cancelled.
  std::thread t([&, ctx = ctx] { r = f.dial(ctx, "tcp", "logs.example:443"); });
  f.net.WaitCalls(1);
  // The race may see the cancelled context first or kA4's failure caused by it. Either way it
  // starts nothing more and returns the context's error.
  cancel();
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrContextCanceled));
  EXPECT_EQ(f.net.Calls().size(), 1u);
}

TEST(DialerTest, BothFamiliesAreRacedASingleAddressIsDialed) {
  testing::EnvScope env({{"WY_DEBUG_DNS_CACHE", "1"}});
  // With two addresses the dialer races them, IPv4 first whatever order the lookup gave. With one
  // it dials directly: for IPv6 only, the IPv4 slot is empty, hence the gap before the comma in
  // the debug line.
  const struct {
    const char* name;
    std::vector<std::string> ips;
    bool v4ok;
    std::vector<std::string> dialed;
    std::string want;  // address connected to, or the error
    std::string debug;
  } cases[] = {
      {"IPv4 connects",
       {"::1", "127.0.0.1"},
       true,
       {kA4},
       kA4,
       "dnscache: racing [127.0.0.1 ::1] for logs.example:443"},
      {"IPv4 refused: IPv6 at once",
       {"127.0.0.1", "::1"},
       false,
       {kA4, kC6},
       kC6,
       "dnscache: racing [127.0.0.1 ::1] for logs.example:443"},
      {"IPv6 only", {"::1"}, true, {kC6}, kC6, "dnscache: dialing , ::1 for logs.example:443"},
      {"IPv4 only, refused",
       {"127.0.0.1"},
       false,
       {kA4},
       "dial tcp 127.0.0.1:443: connect: connection refused",
       "dnscache: dialing 127.0.0.1,  for logs.example:443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock stays still in every case, so a second dial can only come from the first one
    // failing, not from the timer.
    ManualClock clock;
    fakeDialer net(clock);
    net.Plan(kA4, c.v4ok ? outcome::kConnects : outcome::kRefused);
    net.Plan(kC6, outcome::kConnects);
    logLines log;
    auto dial = Dialer(net.fn(), std::make_shared<Resolver>(config(answer(c.ips), &clock, log.logf())));
    auto r = dial(Background(), "tcp", "logs.example:443");
    EXPECT_EQ(r ? (*r)->RemoteAddr() : r.error().Message(), c.want);
    std::vector<std::string> dialed;
    for (const auto& [addr, at] : net.Calls()) dialed.push_back(addr);
    EXPECT_EQ(dialed, c.dialed);
    EXPECT_THAT(log.get(), ::testing::Contains(c.debug));
  }
}

TEST(DialerTest, AddressesWithoutPortOrHostThatDoesNotResolve) {
  ManualClock clock;
  fakeDialer net(clock);
  size_t lookups = 0;
  auto dial = Dialer(
      net.fn(),
      std::make_shared<Resolver>(config(
          [&](const Context&, std::string_view host) -> std::expected<std::vector<std::string>, Error> {
            ++lookups;
            return std::unexpected(Errorf("lookup %s: no such host", host));
          },
          &clock)));
  auto r = dial(Background(), "tcp", "no-port");
  ASSERT_FALSE(r);
  // The fake's own error shows that an address that can't be split reaches the dial function
  // unchanged.
  EXPECT_EQ(r.error().Message(), "dial tcp no-port: no plan");
  EXPECT_EQ(lookups, 0u);

  r = dial(Background(), "tcp", "logs.example:443");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to resolve \"logs.example\": lookup logs.example: no such host");
  EXPECT_EQ(lookups, 1u);
  EXPECT_EQ(net.Calls().size(), 1u);  // only the port-less one
}

TEST(DialerTest, FallbackRaceOnlyWhenNoAddressEverConnected) {
  ManualClock clock;
  fakeDialer net(clock);
  net.Plan("127.0.0.5:443", outcome::kConnects);
  net.Plan("127.0.0.6:443", outcome::kConnects);
  size_t fallbacks = 0;
  auto withFallback = [&] {
    auto cfg = config(answer({"127.0.0.5"}), &clock);
    cfg.LookupIPFallback = [&](const Context&,
                               std::string_view) -> std::expected<std::vector<std::string>, Error> {
      ++fallbacks;
      // Repeats the address that has just failed, to show that the fallback race leaves it out and
      // dials only 127.0.0.6.
      return std::vector<std::string>{"127.0.0.5", "127.0.0.6"};
    };
    return cfg;
  };
  auto dial = Dialer(net.fn(), std::make_shared<Resolver>(withFallback()));
  // 127.0.0.5 has worked before: its failure now looks like the network's.
  ASSERT_TRUE(dial(Background(), "tcp", "logs.example:443"));
  // The dialer still remembers the earlier connection to this address, and one such address among
  // the failures is enough to rule out the fallback.
  net.Plan("127.0.0.5:443", outcome::kRefused);
  auto r = dial(Background(), "tcp", "logs.example:443");
  ASSERT_FALSE(r);
  EXPECT_EQ(fallbacks, 0u);

  // A host whose addresses never worked is looked up again, and the fallback's
  // addresses raced, without the one that just failed.
  auto dial2 = Dialer(net.fn(), std::make_shared<Resolver>(withFallback()));
  // Two calls so far, both from the first dialer. The second dialer starts with no remembered
  // connections, so its refused dial leads to the fallback and adds entries 2 and 3.
  const size_t before = net.Calls().size();
  r = dial2(Background(), "tcp", "logs.example:443");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->RemoteAddr(), "127.0.0.6:443");
  EXPECT_EQ(fallbacks, 1u);
  auto calls = net.Calls();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before].first, "127.0.0.5:443");
  EXPECT_EQ(calls[before + 1].first, "127.0.0.6:443");
}

// The whole way: the name service fails, the relays answer, and the
// connection reaches the service.
TEST(DialerTest, AHostTheNameServiceCannotResolveIsReachedThroughTheRelays) {
  http1::testing::scriptServer service([](const std::string&) { return http1::testing::okResponse("logs"); });
  ASSERT_NE(service.Port(), 0);
  auto l = ListenTCP("127.0.0.1", 0);  // the relays' port
  ASSERT_TRUE(l);
  const uint16_t port = (*l)->Port();
  dnsfallback::testing::relayStandIn relay("127.0.0.2", port, {{"logs.example", {"127.0.0.1"}}});
  ASSERT_NE(relay.Port(), 0);

  dnsfallback::Options fo;
  fo.map = dnsfallback::testing::relayMap({{"relay.test", "127.0.0.2", ""}});
  fo.port = port;
  fo.tls = [](std::unique_ptr<Conn> c, std::string_view) -> DialResult { return c; };
  fo.logf = types::logger::Discard();

  ResolverConfig cfg;
  // Fails for every host. The dialer gives up when LookupIP fails, so the relays' answer has to
  // come from within that lookup, not from the dialer's own fallback race.
  cfg.Forward = [](const Context&, std::string_view host) -> std::expected<std::vector<std::string>, Error> {
    return std::unexpected(Errorf("lookup %s: no such host", host));
  };
  cfg.LookupIPFallback = dnsfallback::LookupFunc(fo);
  cfg.UseLastGood = true;
  auto resolver = std::make_shared<Resolver>(cfg);
  http1::Options ho;
  ho.Dial = Dialer(
      [](const Context& ctx, std::string_view, std::string_view addr) { return DialContext(ctx, addr, 5s); },
      resolver);
  http1::Client c(ho);
  auto resp =
      c.Do(Background(), {"GET", Sprintf("http://logs.example:%d/", service.Port()), {}, ""}, 1 << 10);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, "logs");
  // Exactly one query, carrying the host name alone without the port.
  EXPECT_THAT(relay.Queries(), ElementsAre("logs.example"));
}

}  // namespace
}  // namespace wy::net::dnscache
