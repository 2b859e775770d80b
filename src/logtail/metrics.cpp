#include "logtail/metrics.h"

namespace wy::logtail::metrics {

namespace {

constexpr auto kMinInterval = std::chrono::seconds(15);
constexpr auto kRenameAfter = std::chrono::hours(4);

}  // namespace

void AppendVarint(std::string& out, int64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  do {
    uint8_t b = u & 0x7f;
    u >>= 7;
    if (u) b |= 0x80;
    out += kHex[b >> 4];
    out += kHex[b & 15];
  } while (u);
}

Metric* Registry::add(std::string name, bool gauge) {
  std::lock_guard lock(mu_);
  return &metrics_.emplace_back(std::move(name), gauge);
}

std::string Registry::Delta(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  if (reported_ && now - lastReport_ < kMinInterval) return {};
  reported_ = true;
  lastReport_ = now;
  std::string out;
  for (Metric& m : metrics_) {
    int64_t v = m.Value();
    if (v == m.lastSent_) continue;
    if (m.wire_ == 0) m.wire_ = nextWire_++;
    if (m.lastNamed_ == std::chrono::steady_clock::time_point{} || now - m.lastNamed_ > kRenameAfter) {
      std::string name = m.gauge_ ? "gauge_" + m.name_ : m.name_;
      out += 'N';
      AppendVarint(out, static_cast<int64_t>(name.size()));
      out += name;
      out += 'S';
      AppendVarint(out, m.wire_);
      AppendVarint(out, v);
      m.lastNamed_ = now;
    } else {
      out += 'I';
      AppendVarint(out, m.wire_);
      AppendVarint(out, v - m.lastSent_);
    }
    m.lastSent_ = v;
  }
  return out;
}

Registry& Default() {
  static Registry r;
  return r;
}

Metric* NewCounter(std::string name) { return Default().NewCounter(std::move(name)); }
Metric* NewGauge(std::string name) { return Default().NewGauge(std::move(name)); }
std::string Delta() { return Default().Delta(std::chrono::steady_clock::now()); }

}  // namespace wy::logtail::metrics
