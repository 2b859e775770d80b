#pragma once

// The catcher's HTTPS side: OpenSSL on Linux; the Windows build has none.

#include <expected>
#include <memory>
#include <string>

#include "base/error.h"
#include "net/conn.h"

namespace wy::tools::logcatcher {

class TLSServer {
 public:
  virtual ~TLSServer() = default;
  // The server end of TLS over c; the handshake happens on the first Read.
  virtual std::unique_ptr<net::Conn> Wrap(std::unique_ptr<net::Conn> c) = 0;
};

// A server with the certificate chain and key of these PEM files.
std::expected<std::unique_ptr<TLSServer>, Error> NewTLSServer(const std::string& certFile,
                                                              const std::string& keyFile);

}  // namespace wy::tools::logcatcher
