#pragma once

// The certificate checks both TLS engines must make, over the test
// authority's certificates (tools/testpki/make-test-pki).

namespace wy::net::tlsdial::testing {

struct tlsCase {
  const char* name;
  const char* cert;  // the server's certificate and key: <cert>.pem, <cert>.key
  bool anchor;       // the test authority as the built-in anchors (else the shipped ones)
  const char* serverName;
  const char* err;   // a part of the error; empty: accepted
  const char* bake;  // a part of the built-in anchors' verdict ("<nil>": accepted there)
};

// The system never knows the test authority, so every accepted connection
// is one that the anchors accepted, and every rejection carries the
// system's reason while the anchors' own is in the debug line.
inline constexpr tlsCase kTLSCases[] = {
    {"trusted through an anchor", "server", true, "127.0.0.1", "", "<nil>"},
    {"by DNS name", "server", true, "localhost", "", "<nil>"},
    {"port after the name", "server", true, "localhost:443", "", "<nil>"},
    {"no anchor for it", "server", false, "127.0.0.1", "x509: certificate signed by unknown authority",
     "x509: certificate signed by unknown authority"},
    {"wrong name", "wrongname", true, "127.0.0.1", "x509: certificate signed by unknown authority",
     "is valid for wrong.test, not 127.0.0.1"},
    {"name not in the certificate", "server", true, "other.test",
     "x509: certificate signed by unknown authority", "not other.test"},
    {"expired", "expired", true, "127.0.0.1", "x509: certificate signed by unknown authority",
     "x509: certificate has expired or is not yet valid"},
    {"self-signed", "untrusted", true, "127.0.0.1", "x509: certificate signed by unknown authority",
     "x509: certificate signed by unknown authority"},
};

}  // namespace wy::net::tlsdial::testing
