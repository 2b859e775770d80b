#pragma once

// The trust anchors built into the program: the PEM certificates the build
// was configured with (version/endpoints.h; none by default). A server
// certificate that the system's roots reject is accepted when it chains to
// one of these, so that uploads get through on machines with an outdated or
// trimmed root store. A configured text that holds no certificate ends the
// process with "bogus PEM" on first use.

#include <string>

namespace wy::net::tlsdial {

namespace testing {

// Replaces the built-in anchors with the certificates of pem (whose keys a
// test holds); an empty text brings the built-in ones back. Connections
// being checked meanwhile keep the anchors they started with.
void SetAnchorsForTest(std::string pem);

}  // namespace testing
}  // namespace wy::net::tlsdial
