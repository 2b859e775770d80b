#pragma once

// The HTTP transport of log uploads.

#include <memory>
#include <string>

#include "logtail/logtail.h"

namespace wy::logpolicy {

// The client for uploads to host.
std::shared_ptr<logtail::HTTPClient> NewLogtailTransport(const std::string& host);

}  // namespace wy::logpolicy
