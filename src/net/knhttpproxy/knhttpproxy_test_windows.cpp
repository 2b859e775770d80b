#include <gtest/gtest.h>

#include <cstdio>

#include "net/knhttpproxy/knhttpproxy.h"

namespace wy::net::knhttpproxy {
namespace {

// The real WinHTTP query. Where no proxy auto-discovery answers (Wine, most
// networks), the system says auto-detection failed (12180), which the finder
// turns into ten quiet seconds.
TEST(SystemProxyQueryWindowsTest, AnswersOrReportsAutodetectionFailure) {
  std::vector<std::string> logs;
  SystemQuery q =
      SystemProxyQuery(types::logger::Logf([&](std::string_view format, std::span<const FmtArg> args) {
        logs.push_back(Vsprintf(format, args));
      }));
  ASSERT_TRUE(q);
  auto r = q("https://logs.example.invalid/c/x");
  if (r) {
    std::printf("WinHTTP proxy answer: %s\n", r->c_str());
  } else {
    std::printf("WinHTTP proxy error: %s\n", r.error().Message().c_str());
    const auto* e = As<SystemProxyError>(r.error());
    ASSERT_NE(e, nullptr) << r.error().Message();
    EXPECT_EQ(e->code, kErrorWinHTTPAutodetectionFailed) << r.error().Message();
  }
  EXPECT_TRUE(logs.empty()) << logs[0];

  Finder f({.query = q, .env = [] { return EnvConfig{}; }, .clock = nullptr, .logf = {}});
  auto p = f.SystemProxy({"https://logs.example.invalid/c/x", Background()});
  ASSERT_TRUE(p.has_value()) << p.error().Message();
}

// WinHTTP's failed auto-detection quiets the system, not the environment:
// a proxy the environment names is used at once.
TEST(SystemProxyQueryWindowsTest, EnvironmentProxyWinsAfterFailedAutodetection) {
  std::vector<std::string> logs;
  types::logger::Logf logf(
      [&](std::string_view format, std::span<const FmtArg> args) { logs.push_back(Vsprintf(format, args)); });
  EnvConfig env;
  Finder f({.query = SystemProxyQuery(logf), .env = [&] { return env; }, .clock = nullptr, .logf = logf});
  const Request req{"https://logs.example.invalid/c/x", Background()};
  auto sys = f.Proxy(req);  // nothing in the environment: WinHTTP is asked
  ASSERT_TRUE(sys.has_value()) << sys.error().Message();
  env.httpsProxy = "127.0.0.1:3128";
  auto p = f.Proxy(req);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  ASSERT_TRUE(p->has_value());
  EXPECT_EQ((*p)->String(), "http://127.0.0.1:3128");
}

}  // namespace
}  // namespace wy::net::knhttpproxy
