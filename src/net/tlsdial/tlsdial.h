#pragma once

// TLS client connections for the log upload path. The server's certificate
// chain and its name (a DNS name or an IP literal) are always checked, first
// against the system's trust roots and, when those reject it, against the
// built-in trust anchors (anchors.h) and the extra roots of the
// configuration. No setting turns the checks off.
//
//   auto c = tlsdial::Client(std::move(tcp), tlsdial::ConfigFor("logs.example"));
//
// WY_DEBUG_TLS_DIAL logs the result of each of the two checks.
//
// Linux: OpenSSL. Windows: Schannel, with TLS 1.2 and up as the system
// enables them where it takes SCH_CREDENTIALS (Windows 10 1809 on: TLS 1.3
// where it has it), else with TLS 1.2 (schannel_windows.h).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/error.h"
#include "net/conn.h"

namespace wy::net::tlsdial {

struct Config {
  std::string ServerName;     // the name the certificate must carry (a port after it is ignored);
                              // also sent as SNI when not an IP
  std::string ExtraRootsPEM;  // certificates in PEM form, trusted beside the built-in anchors
};

// The settings for a connection to host: base with its server name set.
Config ConfigFor(std::string host, Config base = {});

// How many certificates the system rejected and the built-in anchors (or
// the extra roots) accepted, since the process began.
uint64_t FallbackSuccesses();

// Runs the client handshake over c and checks the server. The result reads
// and writes application data; Close and the deadlines act on c. Reads and
// writes are not to run at the same time from two tasks; Close may come from
// any task.
std::expected<std::unique_ptr<Conn>, Error> Client(std::unique_ptr<Conn> c, const Config& cfg);

// The certificate-check errors, in words.
// "x509: certificate signed by unknown authority"
extern const Error ErrUnknownAuthority;

}  // namespace wy::net::tlsdial
