#include "net/tlsdial/tlsdial.h"

#include <atomic>

#include "base/stdlog.h"
#include "envknob/envknob.h"
#include "net/conn.h"
#include "net/tlsdial/verify.h"

namespace wy::net::tlsdial {

const Error ErrUnknownAuthority = Error::New("x509: certificate signed by unknown authority");

namespace {
std::atomic<uint64_t> fallbackOK{0};
}

Config ConfigFor(std::string host, Config base) {
  base.ServerName = std::move(host);
  return base;
}

uint64_t FallbackSuccesses() { return fallbackOK.load(); }

namespace detail {

std::string VerifyHost(const std::string& serverName) {
  auto hp = SplitHostPort(serverName);
  return hp ? hp->first : serverName;
}

Error VerifyWithFallback(const std::string& host, const std::function<Error()>& sys,
                         const std::function<Error()>& bake) {
  const bool debug = envknob::Bool("WY_DEBUG_TLS_DIAL");
  Error errSys = sys();
  if (debug) stdlog::Printf("tlsdial(sys %q): %v", host, errSys);
  if (!errSys) return {};
  Error errBake = bake();
  if (debug) stdlog::Printf("tlsdial(bake %q): %v", host, errBake);
  if (!errBake) {
    fallbackOK.fetch_add(1);
    return {};
  }
  return errSys;
}

}  // namespace detail
}  // namespace wy::net::tlsdial
