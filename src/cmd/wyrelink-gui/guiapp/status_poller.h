#pragma once

// The window process's poll of the daemon's status, for the page's
// appBackendStatus: at once, then every 0.5 seconds until a poll succeeds,
// and every 2 seconds from the poll after that on, failures included.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "ipn/ipnstate/ipnstate.h"

namespace wy::gui {

// One poll's outcome; both empty before the first poll.
struct statuPayload {
  wy::Error Error;
  std::shared_ptr<const ipn::ipnstate::Status> Status;
};

using StatusFn =
    std::function<std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error>(const Context& ctx)>;

// Polls until ctx ends, storing each outcome in status.
void runStatusPoller(const Context& ctx, Clock& clock, const StatusFn& poll,
                     std::atomic<std::shared_ptr<const statuPayload>>& status);

}  // namespace wy::gui
