#pragma once

// The trust anchors built into the program. A server certificate that the
// system's roots reject is accepted when it chains to one of these, so that
// uploads get through on machines with an outdated or trimmed root store.

#include <string>

namespace wy::net::tlsdial {

struct Anchor {
  const char* what;  // what the certificate stands for
  const char* pem;   // one certificate in PEM form
};

inline constexpr int kNumAnchors = 3;
extern const Anchor kAnchors[kNumAnchors];

namespace testing {

// Replaces the built-in anchors with the certificates of pem (whose keys a
// test holds); an empty text brings the built-in ones back. Connections
// being checked meanwhile keep the anchors they started with.
void SetAnchorsForTest(std::string pem);

}  // namespace testing
}  // namespace wy::net::tlsdial
