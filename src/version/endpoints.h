#pragma once

// The services this build talks to besides the daemon, as the build was
// configured (cmake/endpoints.cmake). Each is empty unless the distributor
// set it: then nothing is uploaded, no relay is asked and only the system's
// roots are trusted.

#include <string_view>

namespace wy::version {

// Host of the log collection service.
extern const std::string_view kLogHost;
// The tray's log collection, as configured (may be empty).
extern const std::string_view kNodeCollectionSetting;
// The bootstrap relay map (JSON).
extern const std::string_view kBootstrapMapJSON;
// Certificates trusted besides the system's roots (PEM).
extern const std::string_view kTrustAnchorsPEM;

}  // namespace wy::version
