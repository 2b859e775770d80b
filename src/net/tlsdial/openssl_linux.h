#pragma once

// OpenSSL over a net::Conn: the pieces the TLS client shares with the TLS
// servers of tests.

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "net/conn.h"

namespace wy::net::tlsdial::detail {

// What the BIO reads from and writes to, and the last error of the
// connection (so its identity, such as ErrTimeout or ErrClosed, survives).
struct ConnBIOState {
  Conn* c = nullptr;
  Error err;
  bool eof = false;
};

// A new BIO over s; s must outlive it.
BIO* NewConnBIO(ConnBIOState* s);

// The text of the first queued OpenSSL error, and the queue cleared.
std::string OpenSSLError();

// A connection carrying application data over an established ssl (either
// side), which it owns with ctx.
std::unique_ptr<Conn> NewTLSConn(std::unique_ptr<Conn> c, SSL_CTX* ctx, SSL* ssl,
                                 std::unique_ptr<ConnBIOState> bio);

// For tests: the server side of a handshake with the certificate and key
// files given; nullptr when it fails.
std::unique_ptr<Conn> ServerForTest(std::unique_ptr<Conn> c, const std::string& certFile,
                                    const std::string& keyFile);

}  // namespace wy::net::tlsdial::detail
