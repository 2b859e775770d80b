#include "ipn/masked_prefs.h"

#include <array>
#include <string>

#include "base/stdlog.h"
#include "ipn/prefs_fields.h"

namespace wy::ipn {

namespace jsonx = types::jsonx;
using prefs_fields::forEachField;
using prefs_fields::kFlagCount;

namespace {

// The flags in row order.
constexpr std::array<bool MaskedPrefs::*, kFlagCount> kFlags = [] {
  std::array<bool MaskedPrefs::*, kFlagCount> a{};
  size_t i = 0;
  forEachField([&](const auto& f) {
    if (f.set) a[i++] = f.set;
  });
  return a;
}();

// The flags' JSON keys, in the same order: the field's name and "Set".
const std::array<std::string_view, kFlagCount>& flagKeys() {
  static const std::array<std::string, kFlagCount> names = [] {
    std::array<std::string, kFlagCount> a;
    size_t i = 0;
    forEachField([&](const auto& f) {
      if (f.set) a[i++] = std::string(f.name()) + "Set";
    });
    return a;
  }();
  static const std::array<std::string_view, kFlagCount> keys = [] {
    std::array<std::string_view, kFlagCount> a;
    for (size_t i = 0; i < kFlagCount; ++i) a[i] = names[i];
    return a;
  }();
  return keys;
}

}  // namespace

std::string MaskedPrefs::Pretty() const {
  std::string sb = "MaskedPrefs{";
  bool first = true;
  forEachField([&](const auto& f) {
    if (!f.set || !(this->*f.set)) return;
    if (!first) sb += ' ';
    first = false;
    f.appendText(sb, Prefs);
  });
  sb += '}';
  return sb;
}

std::string Pretty(const MaskedPrefs* m) { return m ? m->Pretty() : "MaskedPrefs{<nil>}"; }

void ApplyEdits(Prefs& p, const MaskedPrefs& m) {
  forEachField([&](const auto& f) {
    if (f.set && m.*f.set) f.copy(p, m.Prefs);
  });
}

void ApplyEdits(Prefs* p, const MaskedPrefs& m) {
  if (!p) stdlog::Fatal("can't edit nil Prefs");
  ApplyEdits(*p, m);
}

void WriteJSON(jsonx::Writer& w, const MaskedPrefs& m) {
  w.BeginObject();
  prefs_fields::writeMembers(w, m.Prefs);
  const auto& keys = flagKeys();
  for (size_t i = 0; i < kFlagCount; ++i) {
    if (!(m.*kFlags[i])) continue;
    w.Key(keys[i]);
    w.Bool(true);
  }
  w.EndObject();
}

void ReadJSON(jsonx::Reader& r, MaskedPrefs& m) {
  if (r.TryNull() || !r.BeginObject()) return;
  std::string_view k;
  int hint = 0;
  while (r.NextKey(k)) {
    if (prefs_fields::readMember(r, k, hint, m.Prefs)) continue;
    const int f = jsonx::Reader::Match(k, flagKeys(), -1);
    if (f < 0) {
      r.Skip();
      continue;
    }
    ReadJSON(r, m.*kFlags[static_cast<size_t>(f)]);
  }
}

}  // namespace wy::ipn
