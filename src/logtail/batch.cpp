#include "logtail/batch.h"

#include <nlohmann/json.hpp>

#include "base/fmt.h"

namespace wy::logtail {

bool DrainPending(Buffer& buf, const DrainHooks& hooks, std::string& body) {
  body.clear();
  body += "[";
  bool any = false;
  bool flush = false;
  while (body.size() < kMaxBatchSize && !flush) {
    auto got = buf.TryReadLine();
    std::string record;
    if (!got) {
      record = Sprintf("reading ringbuffer: %v", got.error());
      flush = true;
    } else if (!*got) {
      if (any) break;
      if (!hooks.waitForRecord || !hooks.waitForRecord()) flush = true;
      continue;
    } else {
      record = std::move(**got);
    }
    if (record.empty()) continue;
    if (record.front() != '{' || !nlohmann::json::accept(record)) record = hooks.rawRecord(record);
    if (any) body += ",";
    body += record;
    any = true;
  }
  body += "]";
  return any;
}

}  // namespace wy::logtail
