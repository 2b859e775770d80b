#include "logtail/batch.h"

#include <algorithm>

#include "base/fmt.h"
#include "types/jsonx/value.h"

namespace wy::logtail {

namespace {

// Whether a stored line is a record of ours. Text records copy control
// characters other than the escaped ones as they are, which the JSON reader
// refuses; such bytes can stand only inside strings, so they are checked as a
// plain letter would be (bytes that are no UTF-8 the reader takes as they
// come). A line that holds a zero byte is never passed on as a record of its
// own: a reader that takes it for the end of the text would lose the rest of
// the batch.
bool isJSONObject(std::string_view line) {
  if (line.front() != '{' || line.find('\0') != std::string_view::npos) return false;
  auto lax = [](unsigned char ch) { return ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r'; };
  if (std::none_of(line.begin(), line.end(), lax)) return types::jsonx::Valid(line);
  std::string masked(line);
  for (char& ch : masked) {
    if (lax(static_cast<unsigned char>(ch))) ch = 'a';
  }
  return types::jsonx::Valid(masked);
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
