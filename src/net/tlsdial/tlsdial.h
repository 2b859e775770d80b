#pragma once

// TLS client connections for the log upload path. The server's certificate
// chain and its name (a DNS name or an IP literal) are always checked, first
// against the system's trust roots and, when those reject it, against the
// extra roots of the configuration. No setting turns the checks off.
//
//   auto c = tlsdial::Client(std::move(tcp), {.ServerName = "logs.example"});
//
// Linux: OpenSSL. Windows: Schannel.

#include <expected>
#include <memory>
#include <string>

#include "base/error.h"
#include "net/conn.h"

namespace wy::net::tlsdial {

struct Config {
  std::string ServerName;     // the name the certificate must carry; also sent as SNI when not an IP
  std::string ExtraRootsPEM;  // certificates in PEM form, trusted when the system's roots are not enough
};

// Runs the client handshake over c and checks the server. The result reads
// and writes application data; Close and the deadlines act on c. Reads and
// writes are not to run at the same time from two tasks; Close may come from
// any task.
std::expected<std::unique_ptr<Conn>, Error> Client(std::unique_ptr<Conn> c, const Config& cfg);

// The certificate-check errors, in words.
// "x509: certificate signed by unknown authority"
extern const Error ErrUnknownAuthority;

}  // namespace wy::net::tlsdial
