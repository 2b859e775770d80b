#pragma once

// The certificate checks both TLS engines must make, over the test
// authority's certificates (tools/testpki/make-test-pki), and what their
// tests share.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "net/tlsdial/anchors.h"

namespace wy::net::tlsdial::testing {

struct tlsCase {
  const char* name;
  const char* cert;    // the server's certificate and key: <cert>.pem, <cert>.key
  const char* anchor;  // <anchor>.pem as the built-in anchors; empty: the shipped ones
  const char* serverName;
  const char* err;   // a part of the error; empty: accepted
  const char* bake;  // a part of the built-in anchors' verdict ("<nil>": accepted there)
};

// The system never knows the test authority, so every accepted connection
// is one that the anchors accepted, and every rejection carries the
// system's reason while the anchors' own is in the debug line.
inline constexpr tlsCase kTLSCases[] = {
    {"trusted through an anchor", "server", "ca", "127.0.0.1", "", "<nil>"},
    {"by DNS name", "server", "ca", "localhost", "", "<nil>"},
    {"port after the name", "server", "ca", "localhost:443", "", "<nil>"},
    {"through the intermediate the server sends", "viainter", "ca", "127.0.0.1", "", "<nil>"},
    {"an intermediate as the anchor", "viainter", "inter", "127.0.0.1", "", "<nil>"},
    {"no anchor for it", "server", "", "127.0.0.1", "x509: certificate signed by unknown authority",
     "x509: certificate signed by unknown authority"},
    {"wrong name", "wrongname", "ca", "127.0.0.1", "x509: certificate signed by unknown authority",
     "is valid for wrong.test, not 127.0.0.1"},
    {"name not in the certificate", "server", "ca", "other.test",
     "x509: certificate signed by unknown authority", "not other.test"},
    {"expired", "expired", "ca", "127.0.0.1", "x509: certificate signed by unknown authority",
     "x509: certificate has expired or is not yet valid"},
    {"self-signed", "untrusted", "ca", "127.0.0.1", "x509: certificate signed by unknown authority",
     "x509: certificate signed by unknown authority"},
};

// The common names of the shipped anchors, in order.
inline constexpr const char* kAnchorNames[] = {"ISRG Root X1", "CertAuth", "TrustAsia RSA DV TLS CA G2"};

// The standard logger's lines.
class logCapture final : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view p) override {
    std::lock_guard lock(mu_);
    std::string line(p);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines_.push_back(line);
    return p.size();
  }
  // The lines so far, which are then forgotten.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Each test starts with the shipped anchors, the debug lines off and the
// standard logger captured.
class anchorsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)Setenv("WY_DEBUG_TLS_DIAL", std::nullopt);
    stdlog::SetFlags(0);
    stdlog::SetOutput(log);
  }
  void TearDown() override {
    SetAnchorsForTest("");
    (void)Setenv("WY_DEBUG_TLS_DIAL", std::nullopt);
    stdlog::SetOutput(nullptr);
    stdlog::SetFlags(stdlog::LstdFlags);
  }
  std::shared_ptr<logCapture> log = std::make_shared<logCapture>();
};

}  // namespace wy::net::tlsdial::testing
