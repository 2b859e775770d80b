#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fmt.h"
#include "base/testing/env_scope.h"
#include "net/dnscache/dnscache.h"
#include "types/logger/log_lines.h"

namespace wy::net::dnscache {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using types::logger::testing::logLines;
using Answer = std::expected<std::vector<std::string>, Error>;

// A scripted lookup function: answers in turn (the last one repeats), notes
// each call with the time its deadline leaves, and can hold the first call
// until released.
class fakeLookup {
 public:
  fakeLookup(Clock& clock, std::vector<Answer> answers) : clock_(clock), answers_(std::move(answers)) {}

  LookupFn fn() {
    return [this](const Context& ctx, std::string_view) -> Answer {
      size_t n;
      {
        std::lock_guard lock(mu_);
        n = calls_++;
        left_.push_back(ctx.Deadline() ? *ctx.Deadline() - clock_.Now() : Duration{});
        cv_.notify_all();
      }
      if (n == 0 && hold_) release_.Wait();
      return answers_[std::min(n, answers_.size() - 1)];
    };
  }
  void Hold() { hold_ = true; }
  void Release() { release_.Set(); }
  void WaitCalls(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return calls_ >= n; });
  }
  size_t Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The time each call's deadline left it.
  std::vector<Duration> Left() {
    std::lock_guard lock(mu_);
    return left_;
  }

 private:
  Clock& clock_;
  const std::vector<Answer> answers_;
  bool hold_ = false;
  Event release_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t calls_ = 0;
  std::vector<Duration> left_;
};

Answer fail(const char* msg) { return std::unexpected(Error::New(msg)); }

ResolverConfig config(LookupFn forward, Clock& clock, types::logger::Logf logf = {}) {
  ResolverConfig c;
  c.Forward = std::move(forward);
  c.clock = &clock;
  c.logf = std::move(logf);
  return c;
}

TEST(ResolverTest, LiteralsNeedNoLookup) {
  ManualClock clock;
  fakeLookup fwd(clock, {fail("unused")});
  Resolver r(config(fwd.fn(), clock));
  const struct {
    const char* in;
    IPs want;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1", "", {"127.0.0.1"}}},
      {"::1", {"", "::1", {"::1"}}},
      {"::ffff:127.0.0.2", {"127.0.0.2", "", {"127.0.0.2"}}},
      {"0:0:0:0:0:0:0:1", {"", "::1", {"::1"}}},
  };
  for (const auto& c : cases) {
    auto got = r.LookupIP(Background(), c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  EXPECT_EQ(fwd.Calls(), 0u);
}

TEST(ResolverTest, AnswersAreCachedForTheTTL) {
  for (Duration ttl : {Duration{}, Duration(-1s), Duration(1min)}) {
    SCOPED_TRACE(Sprintf("TTL %v", ttl));
    ManualClock clock;
    fakeLookup fwd(clock, {Answer{{"::1", "127.0.0.2", "::ffff:127.0.0.3", "junk"}}});
    auto cfg = config(fwd.fn(), clock);
    cfg.TTL = ttl;
    Resolver r(cfg);
    const IPs want{"127.0.0.2", "::1", {"::1", "127.0.0.2", "127.0.0.3"}};
    const Duration life = ttl > Duration{} ? ttl : Duration(kDefaultTTL);
    EXPECT_EQ(r.LookupIP(Background(), "logs.example"), want);
    clock.Advance(life - 1ns);
    EXPECT_EQ(r.LookupIP(Background(), "logs.example"), want);
    EXPECT_EQ(fwd.Calls(), 1u);
    clock.Advance(1ns);
    EXPECT_EQ(r.LookupIP(Background(), "logs.example"), want);
    EXPECT_EQ(fwd.Calls(), 2u);
  }
}

TEST(ResolverTest, ForwardThenFallback) {
  const struct {
    const char* name;
    Answer forward;
    std::optional<Answer> fallback;                // none: no fallback set
    std::expected<std::string, std::string> want;  // the IPv4 address, or the error
  } cases[] = {
      {"forward answers", Answer{{"127.0.0.2"}}, Answer{{"127.0.0.9"}}, "127.0.0.2"},
      {"forward fails, no fallback", fail("lookup logs.example: no such host"), std::nullopt,
       std::unexpected("lookup logs.example: no such host")},
      {"forward finds nothing, no fallback", Answer{}, std::nullopt,
       std::unexpected("no IPs for \"logs.example\" found")},
      {"forward fails, fallback answers", fail("lookup failed"), Answer{{"127.0.0.9"}}, "127.0.0.9"},
      {"forward finds nothing, fallback answers", Answer{}, Answer{{"127.0.0.9"}}, "127.0.0.9"},
      {"both fail", fail("lookup failed"), fail("no DNS fallback candidates remain"),
       std::unexpected("no DNS fallback candidates remain")},
      {"both find nothing", Answer{}, Answer{}, std::unexpected("no IPs for \"logs.example\" found")},
      {"only junk", Answer{{"junk"}}, std::nullopt, std::unexpected("no IPs for \"logs.example\" found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    fakeLookup fwd(clock, {c.forward});
    fakeLookup fb(clock, {c.fallback.value_or(fail("unused"))});
    auto cfg = config(fwd.fn(), clock);
    if (c.fallback) cfg.LookupIPFallback = fb.fn();
    Resolver r(cfg);
    auto got = r.LookupIP(Background(), "logs.example");
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->ip4, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want.error());
    }
    // Deadlines: 10 s for the name service, 30 s for the fallback.
    EXPECT_THAT(fwd.Left(), ElementsAre(Duration(10s)));
    if (c.fallback && (!c.forward || c.forward->empty())) {
      EXPECT_THAT(fb.Left(), ElementsAre(Duration(30s)));
    } else {
      EXPECT_EQ(fb.Calls(), 0u);
    }
  }
}

TEST(ResolverTest, LastGoodAnswerAfterAFailedRefresh) {
  testing::EnvScope env({{"WY_DEBUG_DNS_CACHE", "true"}});
  for (bool useLastGood : {true, false}) {
    SCOPED_TRACE(useLastGood);
    ManualClock clock;
    logLines log;
    fakeLookup fwd(clock, {Answer{{"127.0.0.2", "::1"}}, fail("lookup logs.example: no such host")});
    auto cfg = config(fwd.fn(), clock, log.logf());
    cfg.UseLastGood = useLastGood;
    Resolver r(cfg);
    ASSERT_TRUE(r.LookupIP(Background(), "logs.example"));
    clock.Advance(kDefaultTTL);
    auto got = r.LookupIP(Background(), "logs.example");
    if (useLastGood) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->ip4, "127.0.0.2");
      EXPECT_EQ(log.get().back(), "dnscache: \"logs.example\" using 127.0.0.2 after error");
      // A last good answer waiting makes the refresh quick.
      EXPECT_THAT(fwd.Left(), ElementsAre(Duration(10s), Duration(3s)));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "lookup logs.example: no such host");
      EXPECT_EQ(log.get().back(),
                "dnscache: error resolving \"logs.example\": lookup logs.example: no such host");
      EXPECT_THAT(fwd.Left(), ElementsAre(Duration(10s), Duration(10s)));
    }
  }
}

TEST(ResolverTest, DebugLinesOnlyWhenAskedFor) {
  for (bool debug : {true, false}) {
    testing::EnvScope env({{"WY_DEBUG_DNS_CACHE", debug ? "1" : "0"}});
    ManualClock clock;
    logLines log;
    fakeLookup fwd(clock, {Answer{{"127.0.0.2"}}});
    Resolver r(config(fwd.fn(), clock, log.logf()));
    ASSERT_TRUE(r.LookupIP(Background(), "127.0.0.1"));
    ASSERT_TRUE(r.LookupIP(Background(), "logs.example"));
    ASSERT_TRUE(r.LookupIP(Background(), "logs.example"));
    if (debug) {
      EXPECT_THAT(log.get(), ElementsAre("dnscache: \"127.0.0.1\" is an IP",
                                         "dnscache: \"logs.example\" = 127.0.0.2 (cached)"));
    } else {
      EXPECT_TRUE(log.get().empty());
    }
  }
}

TEST(ResolverTest, ConcurrentLookupsShareOneQuery) {
  testing::EnvScope env({{"WY_DEBUG_DNS_CACHE", "1"}});
  ManualClock clock, callerClock;
  logLines log;
  // A second query would answer differently.
  fakeLookup fwd(clock, {Answer{{"127.0.0.2"}}, Answer{{"127.0.0.3"}}});
  fwd.Hold();
  Resolver r(config(fwd.fn(), clock, log.logf()));

  std::expected<IPs, Error> first, shared;
  std::thread t1([&] { first = r.LookupIP(Background(), "logs.example"); });
  fwd.WaitCalls(1);
  // A caller whose context ends while the query runs gets the context's error
  // and starts no query of its own.
  {
    auto [ctx, cancel] = WithTimeout(Background(), 1s, callerClock);
    std::expected<IPs, Error> got;
    std::thread t2([&, ctx = ctx] { got = r.LookupIP(ctx, "logs.example"); });
    callerClock.Advance(1s);
    t2.join();
    cancel();
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded));
  }
  std::thread t3([&] { shared = r.LookupIP(Background(), "logs.example"); });
  fwd.Release();
  t1.join();
  t3.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(shared);
  EXPECT_EQ(first->ip4, "127.0.0.2");
  EXPECT_EQ(shared->ip4, "127.0.0.2");
  EXPECT_EQ(fwd.Calls(), 1u);
  EXPECT_THAT(log.get(), ::testing::Contains("dnscache: context done while resolving \"logs.example\": "
                                             "context deadline exceeded"));
}

// Only a name the hosts file holds: a test asks no name server.
TEST(ResolverTest, PlatformResolverFindsLocalhost) {
  Resolver r;
  auto got = r.LookupIP(Background(), "localhost");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->all.empty());
  for (const auto& ip : got->all) EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << ip;
}

}  // namespace
}  // namespace wy::net::dnscache
