// The upload dial through real proxies from the distribution, on loopback:
// tinyproxy (HTTP CONNECT), stunnel in front of it (an https:// proxy) and
// microsocks (SOCKS5, with and without a user name). The log host's name is
// one only the proxy can resolve: the proxy runs in a mount namespace with an
// /etc/hosts of its own, so a request can only arrive through it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/child_process.h"
#include "base/testing/env_scope.h"
#include "base/testing/temp_dir.h"
#include "logpolicy/transport.h"
#include "net/http1/http1.h"
#include "net/http1/test_server.h"
#include "net/tlsdial/test_pki.h"

namespace wy::logpolicy {
namespace {

using ::testing::HasSubstr;
using wy::testing::ChildProcess;
using wy::testing::EnvScope;
using wy::testing::ProcessOptions;

constexpr std::string_view kHiddenHost = "logs.behind-proxy.test";

uint16_t freePort() {
  auto l = net::ListenTCP("127.0.0.1", 0);
  EXPECT_TRUE(l.has_value());
  return l ? (*l)->Port() : 0;
}

bool have(const char* path) { return Stat(path).has_value(); }

// A proxy process on loopback; the name kHiddenHost resolves to 127.0.0.1
// for it and for nobody else.
class proxyProcess {
 public:
  proxyProcess(const std::string& dir, std::vector<std::string> cmd, uint16_t port) : port_(port) {
    const std::string hosts = dir + "/hosts";
    EXPECT_FALSE(WriteFile(hosts, Sprintf("127.0.0.1 localhost %s\n", kHiddenHost), 0644));
    ProcessOptions o;
    o.args = {"--mount", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts};
    o.args.insert(o.args.end(), cmd.begin(), cmd.end());
    o.mergeStderr = true;
    auto p = ChildProcess::Start("/usr/bin/unshare", o);
    EXPECT_TRUE(p.has_value()) << p.error().Message();
    if (p) proc_ = std::move(*p);
    waitListening(port);
  }
  ~proxyProcess() {
    if (!proc_) return;
    proc_->Terminate();
    (void)proc_->Wait(std::chrono::seconds(10));
  }
  uint16_t Port() const { return port_; }
  std::string Output() { return proc_ ? proc_->OutputText() : ""; }

  static void waitListening(uint16_t port) {
    for (int i = 0; i < 100; i++) {
      if (net::DialContext(Background(), Sprintf("127.0.0.1:%d", port), std::chrono::seconds(1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "nothing listens on " << port;
  }

 private:
  uint16_t port_;
  std::unique_ptr<ChildProcess> proc_;
};

std::unique_ptr<proxyProcess> tinyproxy(const std::string& dir, uint16_t target) {
  const uint16_t port = freePort();
  const std::string conf = dir + "/tinyproxy.conf";
  EXPECT_FALSE(WriteFile(conf,
                         Sprintf("User nobody\nGroup nogroup\nPort %d\nListen 127.0.0.1\nTimeout 30\n"
                                 "MaxClients 10\nConnectPort %d\nLogLevel Info\n",
                                 port, target),
                         0644));
  return std::make_unique<proxyProcess>(dir, std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf},
                                        port);
}

std::unique_ptr<proxyProcess> microsocks(const std::string& dir, std::string_view user = "",
                                         std::string_view password = "") {
  const uint16_t port = freePort();
  std::vector<std::string> cmd = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
  if (!user.empty()) cmd.insert(cmd.end(), {"-u", std::string(user), "-P", std::string(password)});
  return std::make_unique<proxyProcess>(dir, std::move(cmd), port);
}

// stunnel's TLS server in front of a plain proxy: an https:// proxy.
class stunnel {
 public:
  stunnel(const std::string& dir, uint16_t backend) : port_(freePort()) {
    const std::string& pki = net::tlsdial::testing::pkiDir();
    const std::string conf = dir + "/stunnel.conf";
    EXPECT_FALSE(WriteFile(conf,
                           Sprintf("foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:%d\n"
                                   "connect = 127.0.0.1:%d\ncert = %s/server.pem\nkey = %s/server.key\n",
                                   port_, backend, pki, pki),
                           0644));
    ProcessOptions o;
    o.args = {conf};
    o.mergeStderr = true;
    auto p = ChildProcess::Start("/usr/bin/stunnel4", o);
    EXPECT_TRUE(p.has_value());
    if (p) proc_ = std::move(*p);
    proxyProcess::waitListening(port_);
  }
  ~stunnel() {
    if (!proc_) return;
    proc_->Terminate();
    (void)proc_->Wait(std::chrono::seconds(10));
  }
  uint16_t Port() const { return port_; }

 private:
  uint16_t port_;
  std::unique_ptr<ChildProcess> proc_;
};

// One POST to the hidden log host through the upload dial, as the transport makes it.
std::expected<net::http1::Response, Error> post(uint16_t port, const types::logger::Logf& logf) {
  const std::string base = Sprintf("http://%s:%d", kHiddenHost, port);
  net::http1::Client c({.Dial = UploadDial(logf, base), .TLS = {}, .MaxIdleConns = 0});
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(20));
  auto r = c.Do(ctx, {"POST", base + "/c/collection/id", {}, "[{\"text\": \"hi\"}]"}, 1 << 10);
  cancel();
  return r;
}

class ProxiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p :
         {"/usr/bin/unshare", "/usr/bin/tinyproxy", "/usr/bin/microsocks", "/usr/bin/stunnel4"}) {
      if (!have(p)) GTEST_SKIP() << p << " is missing (scripts/setup-deps installs it)";
    }
  }
  types::logger::Logf logf() {
    return types::logger::Logf([this](std::string_view f, std::span<const FmtArg> a) {
      std::lock_guard lock(mu_);
      logged_ += Vsprintf(f, a) + "\n";
    });
  }
  std::string logged() {
    std::lock_guard lock(mu_);
    return logged_;
  }
  // Proxy settings of the machine (either case) must not leak in.
  EnvScope clean{{"HTTP_PROXY", std::nullopt}, {"HTTPS_PROXY", std::nullopt}, {"ALL_PROXY", std::nullopt},
                 {"NO_PROXY", std::nullopt},   {"http_proxy", std::nullopt},  {"https_proxy", std::nullopt},
                 {"all_proxy", std::nullopt},  {"no_proxy", std::nullopt}};
  wy::testing::TempDir dir;
  net::http1::testing::scriptServer server{[this](const std::string& req) {
    std::lock_guard lock(mu_);
    requests_++;
    (void)req;
    return net::http1::testing::okResponse("");
  }};
  int requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::string logged_;
  int requests_ = 0;
};

const std::optional<std::string> kUnset;

TEST_F(ProxiesTest, HTTPProxy) {
  auto proxy = tinyproxy(dir.path(), server.Port());
  EnvScope env({{"HTTP_PROXY", Sprintf("http://127.0.0.1:%d", proxy->Port())},
                {"HTTPS_PROXY", kUnset},
                {"ALL_PROXY", kUnset},
                {"NO_PROXY", kUnset}});
  auto r = post(server.Port(), logf());
  ASSERT_TRUE(r) << r.error().Message() << "\n" << proxy->Output();
  EXPECT_EQ(r->statusCode, 200);
  EXPECT_EQ(requests(), 1);
}

TEST_F(ProxiesTest, HTTPSProxy) {
  auto proxy = tinyproxy(dir.path(), server.Port());
  stunnel tls(dir.path(), proxy->Port());
  const std::string& pki = net::tlsdial::testing::pkiDir();
  EnvScope env({{"HTTP_PROXY", Sprintf("https://127.0.0.1:%d", tls.Port())},
                {"HTTPS_PROXY", kUnset},
                {"ALL_PROXY", kUnset},
                {"NO_PROXY", kUnset},
                {"SSL_CERT_FILE", pki + "/ca.pem"},
                {"SSL_CERT_DIR", dir.path()}});
  auto r = post(server.Port(), logf());
  ASSERT_TRUE(r) << r.error().Message() << "\n" << proxy->Output();
  EXPECT_EQ(r->statusCode, 200);
  EXPECT_EQ(requests(), 1);
}

TEST_F(ProxiesTest, SOCKS5ResolvesTheNameAtTheProxy) {
  auto proxy = microsocks(dir.path());
  EnvScope env({{"ALL_PROXY", Sprintf("socks5://127.0.0.1:%d", proxy->Port())},
                {"HTTP_PROXY", kUnset},
                {"HTTPS_PROXY", kUnset},
                {"NO_PROXY", kUnset}});
  auto r = post(server.Port(), logf());
  ASSERT_TRUE(r) << r.error().Message() << "\n" << proxy->Output();
  EXPECT_EQ(r->statusCode, 200);
  EXPECT_EQ(requests(), 1);
}

TEST_F(ProxiesTest, SOCKS5WithAUserNameAndPassword) {
  auto proxy = microsocks(dir.path(), "uploader", "s3cret-pw");
  for (const char* pw : {"wrong-pw", "s3cret-pw"}) {
    EnvScope env({{"ALL_PROXY", Sprintf("socks5://uploader:%s@127.0.0.1:%d", pw, proxy->Port())},
                  {"HTTP_PROXY", kUnset},
                  {"HTTPS_PROXY", kUnset},
                  {"NO_PROXY", kUnset}});
    auto r = post(server.Port(), logf());
    if (std::string_view(pw) == "wrong-pw") {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().Message(), HasSubstr("username/password authentication failed"));
      EXPECT_EQ(r.error().Message().find(pw), std::string::npos) << "the password is never told";
    } else {
      ASSERT_TRUE(r) << r.error().Message() << "\n" << proxy->Output();
      EXPECT_EQ(r->statusCode, 200);
    }
  }
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(logged().find("s3cret"), std::string::npos) << logged();
}

// NO_PROXY written by name matches the upload URL's host name: the dial goes
// straight, where the name does not resolve, and the proxy sees nothing.
TEST_F(ProxiesTest, NoProxyByName) {
  auto proxy = tinyproxy(dir.path(), server.Port());
  EnvScope env({{"HTTP_PROXY", Sprintf("http://127.0.0.1:%d", proxy->Port())},
                {"NO_PROXY", std::string(kHiddenHost)},
                {"HTTPS_PROXY", kUnset},
                {"ALL_PROXY", kUnset}});
  auto r = post(server.Port(), logf());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("lookup " + std::string(kHiddenHost)));
  EXPECT_EQ(requests(), 0);
  EXPECT_THAT(proxy->Output(), ::testing::Not(HasSubstr("CONNECT")));
}

}  // namespace
}  // namespace wy::logpolicy
