#pragma once

// The log pipeline's settings: where logs go by default. Placeholder hosts
// under .invalid, so nothing built from this tree reaches a real service
// unless a build or WY_LOG_TARGET points it at one.

#include <string_view>

namespace wy::logtail {

// The collection service's host; the upload address is
// "https://" + host + "/c/" + collection + "/" + the private ID.
inline constexpr std::string_view kDefaultLogHost = "log.wyrelink.invalid";

// The collection the tray process logs to: records carry its process number
// and sequence.
inline constexpr std::string_view kNodeCollection = "node.log.wyrelink.invalid";

// Log lines name the default control server's host by this second name.
inline constexpr std::string_view kLoggedControlHost = "control.wyrelink.invalid";

}  // namespace wy::logtail
