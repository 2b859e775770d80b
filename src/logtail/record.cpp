#include "logtail/record.h"

#include <ctime>

#include "base/fmt.h"
#include "base/time.h"
#include "types/jsonx/value.h"

namespace wy::logtail {

namespace {

void removeAll(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// Writes text escaping only the seven bytes JSON cannot hold as they are;
// every other byte, invalid UTF-8 included, is copied.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

Leveled ParseAndRemoveLogLevel(std::string_view line) {
  Leveled out;
  out.text = line;
  if (line.empty() || line.front() == '{' || line.find("[v") == std::string_view::npos) return out;
  for (auto [marker, level] :
       {std::pair{std::string_view("[v1] "), 1}, std::pair{std::string_view("[v2] "), 2}}) {
    if (line.find(marker) != std::string_view::npos) {
      out.owned = std::string(line);
      removeAll(out.owned, marker);
      out.text = out.owned;
      out.level = level;
      return out;
    }
  }
  constexpr std::string_view kJSONMarker("[v\0JSON]", 8);
  if (size_t at = line.find(kJSONMarker); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kJSONMarker.size());
    if (rest.size() >= 2 && rest[0] >= '0' && rest[0] <= '9') {
      out.level = rest[0] - '0';
      out.text = rest.substr(1);
    }
  }
  return out;
}

std::string RFC3339Nano(std::chrono::system_clock::time_point t, int offsetSeconds) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  std::tm f = BrokenDownTime(secs + offsetSeconds, true);
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                            f.tm_hour, f.tm_min, f.tm_sec);
  if (frac != 0) {
    std::string digits = Sprintf("%09d", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + ZoneText(offsetSeconds);
}

std::string TextRecord(std::string_view text, const RecordMeta& meta) {
  std::string out = "{";
  if (!meta.clientTime.empty() || meta.procID != 0 || meta.procSeq != 0) {
    out += "\"logtail\": {";
    if (!meta.clientTime.empty()) out += "\"client_time\": \"" + meta.clientTime + "\",";
    if (meta.procID != 0) out += Sprintf("\"proc_id\": %d,", meta.procID);
    if (meta.procSeq != 0) out += Sprintf("\"proc_seq\": %d,", meta.procSeq);
    while (out.back() == ',') out.pop_back();
    out += "}, ";
  }
  if (!meta.metrics.empty()) out += "\"metrics\": \"" + meta.metrics + "\",";
  if (meta.level >= 1 && meta.level <= 9) out += Sprintf("\"v\":%d,", meta.level);
  out += "\"text\": \"";
  const size_t max = meta.lowMemory ? kMaxTextSizeLowMemory : kMaxTextSize;
  if (text.size() > max) {
    appendEscaped(out, text.substr(0, max));
    out += Sprintf("\xe2\x80\xa6+%d", text.size() - max);
  } else {
    appendEscaped(out, text);
  }
  out += "\"}\n";
  return out;
}

std::expected<std::string, Error> JSONRecord(std::string_view line, const RecordMeta& meta) {
  using types::jsonx::Value;
  Value obj;
  if (types::jsonx::DecodeText(line, obj) || !obj.IsObject())
    obj = Value::Object{{"text", std::string(line)}};
  if (meta.lowMemory) {
    if (Value* text = obj.Find("text"); text && text->IsString()) {
      std::string& s = text->AsString();
      if (s.size() > 254) {
        s.resize(254);
        s += "\xe2\x80\xa6";
      }
    }
  }
  if (Value* lt = obj.Find("logtail")) {
    Value mine = std::move(*lt);
    *lt = nullptr;
    obj["error_has_logtail"] = std::move(mine);
  }
  if (!meta.clientTime.empty() || meta.procID != 0 || meta.procSeq != 0) {
    Value lt = Value::Object{};
    if (!meta.clientTime.empty()) lt["client_time"] = meta.clientTime;
    if (meta.procID != 0) lt["proc_id"] = meta.procID;
    if (meta.procSeq != 0) lt["proc_seq"] = meta.procSeq;
    obj["logtail"] = std::move(lt);
  }
  if (meta.level > 0) obj["v"] = meta.level;
  // Written as a map is: keys sorted, bytes that are no UTF-8 replaced.
  std::string out;
  if (Error err = types::jsonx::Encode(obj, out, {.sortKeys = true, .replaceBadUtf8 = true})) {
    return std::unexpected(err);
  }
  out += '\n';
  return out;
}

}  // namespace wy::logtail
