#include "logtail/batch.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/fmt.h"

namespace wy::logtail {

namespace {

// Whether a stored line is a record of ours. Text records copy bytes that
// are not UTF-8 and control characters other than the escaped ones as they
// are, which a strict JSON reader refuses; such bytes can stand only inside
// strings, so they are checked as a plain letter would be. The JSON reader
// takes a zero byte for the end of the text, so a line that holds one is
// never passed on as a record of its own: the bytes after it would break the
// batch.
bool isJSONObject(std::string_view line) {
  if (line.front() != '{' || line.find('\0') != std::string_view::npos) return false;
  auto lax = [](unsigned char ch) {
    return ch >= 0x80 || (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r');
  };
  if (std::none_of(line.begin(), line.end(), lax)) return nlohmann::json::accept(line);
  std::string masked(line);
  for (char& ch : masked) {
    if (lax(static_cast<unsigned char>(ch))) ch = 'a';
  }
  return nlohmann::json::accept(masked);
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
