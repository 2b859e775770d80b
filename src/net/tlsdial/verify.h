#pragma once

// The parts of the certificate check that both TLS engines share.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace wy::net::tlsdial::detail {

// The name to check the certificate for: serverName without its port.
std::string VerifyHost(const std::string& serverName);

// Runs sys (the check against the system's roots) and, when it fails, bake
// (against the built-in anchors); logs both results when WY_DEBUG_TLS_DIAL
// is set. A rejection carries the system's reason.
Error VerifyWithFallback(const std::string& host, const std::function<Error()>& sys,
                         const std::function<Error()>& bake);

// The anchor texts in force (the built-in ones unless a test replaced them)
// and a number that changes whenever they do, so that a pool made of them
// is made again only then.
struct AnchorTexts {
  std::shared_ptr<const std::vector<std::string>> texts;
  uint64_t generation;
};
AnchorTexts CurrentAnchors();

// The common names of the certificates in pem, in order; an error when it
// holds none. The anchors are read with the same code.
std::expected<std::vector<std::string>, Error> CommonNames(const std::string& pem);

}  // namespace wy::net::tlsdial::detail
