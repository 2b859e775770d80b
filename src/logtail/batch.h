#pragma once

// One upload body: "[" + records, separated by "," + "]", of about 256 KiB at
// most, drained from the buffer.

#include <functional>
#include <string>

#include "logtail/buffer.h"

namespace wy::logtail {

inline constexpr size_t kMaxBatchSize = 256 << 10;

struct DrainHooks {
  // Nothing to read and nothing in the batch yet: waits for the next record;
  // false when shutdown has started (the batch is then sent as it is).
  std::function<bool()> waitForRecord;
  // A record that is not one of ours (raw text a previous run left in the
  // disk buffer) becomes the record this returns.
  std::function<std::string(std::string_view raw)> rawRecord;
};

// Drains one batch into body; false when it holds no record (nothing to send).
bool DrainPending(Buffer& buf, const DrainHooks& hooks, std::string& body);

}  // namespace wy::logtail
