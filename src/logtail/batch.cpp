#include "logtail/batch.h"

#include <nlohmann/json.hpp>

#include "base/fmt.h"

namespace wy::logtail {

namespace {

// The JSON reader takes a zero byte for the end of the text, so a line that
// holds one is never passed on as a record of its own: the bytes after it
// would break the batch.
bool isJSONObject(std::string_view line) {
  return line.front() == '{' && line.find('\0') == std::string_view::npos && nlohmann::json::accept(line);
}

}  // namespace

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
    if (!isJSONObject(record)) record = hooks.rawRecord(record);
    if (any) body += ",";
    body += record;
    any = true;
  }
  body += "]";
  return any;
}

}  // namespace wy::logtail
