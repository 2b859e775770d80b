#pragma once

// The log pipeline's settings: where logs go by default. The service's host
// and the tray's collection are build settings (version/endpoints.h); a
// build that names no host uploads nothing unless WY_LOG_TARGET names a
// service.

#include <string_view>

#include "version/endpoints.h"

namespace wy::logtail {

// The collection service's host; the upload address is
// "https://" + host + "/c/" + collection + "/" + the private ID. Empty: none.
inline const std::string_view kDefaultLogHost = version::kLogHost;

// The collection the tray process logs to: records carry its process number
// and sequence. A build that names none still keeps a log identity (and can
// send through WY_LOG_TARGET) under this neutral name.
inline const std::string_view kNodeCollection = version::kNodeCollectionSetting.empty()
                                                    ? std::string_view("node.log.unconfigured")
                                                    : version::kNodeCollectionSetting;

// Log lines name the default control server's host by this second name.
inline constexpr std::string_view kLoggedControlHost = "control.wyrelink.invalid";

}  // namespace wy::logtail
