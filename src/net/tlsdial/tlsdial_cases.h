#pragma once

// The certificate checks both TLS engines must make, over the test
// authority's certificates (tools/testpki/make-test-pki).

namespace wy::net::tlsdial::testing {

struct tlsCase {
  const char* name;
  const char* cert;  // the server's certificate and key: <cert>.pem, <cert>.key
  bool extraRoots;   // the test authority among the extra roots
  const char* serverName;
  const char* err;  // a part of the error; empty: accepted
};

inline constexpr tlsCase kTLSCases[] = {
    {"trusted through the extra roots", "server", true, "127.0.0.1", ""},
    {"by DNS name", "server", true, "localhost", ""},
    {"system roots alone", "server", false, "127.0.0.1", "x509: certificate signed by unknown authority"},
    {"wrong name", "wrongname", true, "127.0.0.1", "is valid for wrong.test, not 127.0.0.1"},
    {"name not in the certificate", "server", true, "other.test", "not other.test"},
    {"expired", "expired", true, "127.0.0.1", "x509: certificate has expired or is not yet valid"},
    {"self-signed", "untrusted", true, "127.0.0.1", "x509: certificate signed by unknown authority"},
};

}  // namespace wy::net::tlsdial::testing
