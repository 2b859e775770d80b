#pragma once

// The preferences record's fields, listed once. JSON reading and writing,
// Equals, the decoding defaults, the %v/%#v forms and every MaskedPrefs
// operation walk kPrefsFields, so a new field is one row here (the compiler
// refuses a field without one). Internal to ipn.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "ipn/masked_prefs.h"
#include "ipn/persist.h"
#include "ipn/prefs.h"
#include "types/jsonx/fields.h"
#include "types/jsonx/jsonx.h"

namespace wy::ipn::prefs_fields {

namespace jsonx = types::jsonx;

using StringList = std::optional<std::vector<std::string>>;

// A field whose value when its key is missing is the zero value.
struct Zero {};

// The rules of one kind of field: reading, writing, comparing, and the values
// that the %v/%#v form (value) and the MaskedPrefs text (text, quoted or not)
// print.
template <class T>
struct Basic {
  using Type = T;
  using Missing = Zero;
  static constexpr bool kQuoted = false;
  static void read(jsonx::Reader& r, T& v) { jsonx::ReadJSON(r, v); }
  static void write(jsonx::Writer& w, const T& v) { jsonx::WriteJSON(w, v); }
  static bool equal(const T& a, const T& b) { return a == b; }
  static bool isZero(const T& v) { return v == T{}; }
  static const T& value(const T& v) { return v; }
  static const T& text(const T& v) { return v; }
};

struct Text : Basic<std::string> {
  static constexpr bool kQuoted = true;
};

struct Flag : Basic<bool> {
  using Missing = bool;
};

// An IP address in canonical text, "" when unset.
struct Address : Basic<std::string> {
  static void read(jsonx::Reader& r, std::string& v);
  // An unset address prints the way the daemon's address type prints it.
  static std::string_view text(const std::string& v) {
    return v.empty() ? std::string_view("invalid IP") : std::string_view(v);
  }
};

// A list of strings, null when absent; an absent list equals an empty one and
// prints as one.
struct List : Basic<StringList> {
  static void write(jsonx::Writer& w, const StringList& v);
  static bool equal(const StringList& a, const StringList& b) { return value(a) == value(b); }
  static const std::vector<std::string>& value(const StringList& v) {
    static const std::vector<std::string> kNone;
    return v ? *v : kNone;
  }
  static const std::vector<std::string>& text(const StringList& v) { return value(v); }
};

struct Tags : List {
  static constexpr bool kQuoted = true;
  static void read(jsonx::Reader& r, StringList& v);
};

// IP prefixes in canonical text.
struct Routes : List {
  static void read(jsonx::Reader& r, StringList& v);
};

// Written as its number, shown by its name in edits.
struct Mode : Basic<preftype::NetfilterMode> {
  using Missing = preftype::NetfilterMode;
  static void read(jsonx::Reader& r, preftype::NetfilterMode& v);
  static void write(jsonx::Writer& w, preftype::NetfilterMode v) { w.Int(static_cast<int64_t>(v)); }
  static std::string text(preftype::NetfilterMode v) { return preftype::String(v); }
};

struct Config : Basic<std::optional<ipn::Persist>> {
  static void read(jsonx::Reader& r, std::optional<ipn::Persist>& v);
  static void write(jsonx::Writer& w, const std::optional<ipn::Persist>& v);
  static bool equal(const std::optional<ipn::Persist>& a, const std::optional<ipn::Persist>& b) {
    return ipn::Equals(a, b);
  }
  static bool isZero(const std::optional<ipn::Persist>& v) { return !v; }
};

// One row of the table.
template <class C>
struct Field {
  using Codec = C;
  using Type = typename C::Type;

  std::string_view key;  // the JSON key, and the field's name unless goName is given
  Type Prefs::*member;
  bool MaskedPrefs::*set = nullptr;  // the edit flag; none: edits never change the field
  typename C::Missing missing = {};  // the decoded value when the key is missing
  bool omitEmpty = false;            // left out of the JSON when zero
  std::string_view goName = {};

  constexpr std::string_view name() const { return goName.empty() ? key : goName; }

  void read(jsonx::Reader& r, Prefs& p) const { C::read(r, p.*member); }
  void write(jsonx::Writer& w, const Prefs& p) const {
    if (omitEmpty && C::isZero(p.*member)) return;
    w.Key(key);
    C::write(w, p.*member);
  }
  bool equal(const Prefs& a, const Prefs& b) const { return C::equal(a.*member, b.*member); }
  void setMissing(Prefs& p) const {
    if constexpr (!std::is_same_v<typename C::Missing, Zero>) p.*member = missing;
  }
  FmtField fmt(const Prefs& p) const { return {name(), C::value(p.*member)}; }
  // "Name=value" for the MaskedPrefs text form.
  void appendText(std::string& sb, const Prefs& p) const {
    Appendf(sb, C::kQuoted ? "%s=%q" : "%s=%v", name(), C::text(p.*member));
  }
  void copy(Prefs& dst, const Prefs& src) const { dst.*member = src.*member; }
};

// In declaration order, which is the JSON key order of the daemon and of
// stored files.
inline constexpr std::tuple kPrefsFields{
    Field<Text>{.key = "ControlURL", .member = &Prefs::ControlURL, .set = &MaskedPrefs::ControlURLSet},
    Field<Flag>{
        .key = "RouteAll", .member = &Prefs::RouteAll, .set = &MaskedPrefs::RouteAllSet, .missing = true},
    Field<Flag>{.key = "AllowSingleHosts",
                .member = &Prefs::AllowSingleHosts,
                .set = &MaskedPrefs::AllowSingleHostsSet,
                .missing = true},
    Field<Text>{.key = "ExitNodeID", .member = &Prefs::ExitNodeID, .set = &MaskedPrefs::ExitNodeIDSet},
    Field<Address>{.key = "ExitNodeIP", .member = &Prefs::ExitNodeIP, .set = &MaskedPrefs::ExitNodeIPSet},
    Field<Flag>{.key = "ExitNodeAllowLANAccess",
                .member = &Prefs::ExitNodeAllowLANAccess,
                .set = &MaskedPrefs::ExitNodeAllowLANAccessSet},
    Field<Flag>{
        .key = "CorpDNS", .member = &Prefs::CorpDNS, .set = &MaskedPrefs::CorpDNSSet, .missing = true},
    Field<Flag>{.key = "RunSSH", .member = &Prefs::RunSSH, .set = &MaskedPrefs::RunSSHSet},
    Field<Flag>{.key = "WantRunning", .member = &Prefs::WantRunning, .set = &MaskedPrefs::WantRunningSet},
    Field<Flag>{.key = "LoggedOut", .member = &Prefs::LoggedOut, .set = &MaskedPrefs::LoggedOutSet},
    Field<Flag>{.key = "ShieldsUp", .member = &Prefs::ShieldsUp, .set = &MaskedPrefs::ShieldsUpSet},
    Field<Tags>{
        .key = "AdvertiseTags", .member = &Prefs::AdvertiseTags, .set = &MaskedPrefs::AdvertiseTagsSet},
    Field<Text>{.key = "Hostname", .member = &Prefs::Hostname, .set = &MaskedPrefs::HostnameSet},
    Field<Flag>{.key = "NotepadURLs", .member = &Prefs::NotepadURLs, .set = &MaskedPrefs::NotepadURLsSet},
    Field<Flag>{.key = "ForceDaemon",
                .member = &Prefs::ForceDaemon,
                .set = &MaskedPrefs::ForceDaemonSet,
                .omitEmpty = true},
    Field<Routes>{
        .key = "AdvertiseRoutes", .member = &Prefs::AdvertiseRoutes, .set = &MaskedPrefs::AdvertiseRoutesSet},
    Field<Flag>{.key = "NoSNAT", .member = &Prefs::NoSNAT, .set = &MaskedPrefs::NoSNATSet},
    Field<Mode>{.key = "NetfilterMode",
                .member = &Prefs::NetfilterMode,
                .set = &MaskedPrefs::NetfilterModeSet,
                .missing = preftype::NetfilterMode::On},
    Field<Text>{.key = "OperatorUser",
                .member = &Prefs::OperatorUser,
                .set = &MaskedPrefs::OperatorUserSet,
                .omitEmpty = true},
    Field<Config>{.key = "Config", .member = &Prefs::Persist, .goName = "Persist"},
};

inline constexpr size_t kFieldCount = std::tuple_size_v<decltype(kPrefsFields)>;

// fn(row) for every row, in order.
template <class Fn>
constexpr void forEachField(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, kPrefsFields);
}

// fn(row) for row i.
template <class Fn>
void visitField(size_t i, Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        size_t j = 0;
        (void)((j++ == i ? (fn(f), true) : false) || ...);
      },
      kPrefsFields);
}

inline constexpr std::array<std::string_view, kFieldCount> kPrefsKeys =
    std::apply([](const auto&... f) { return std::array{f.key...}; }, kPrefsFields);

inline constexpr size_t kFlagCount = [] {
  size_t n = 0;
  forEachField([&](const auto& f) { n += f.set != nullptr; });
  return n;
}();

// Writes the fields of p as members of an object that the caller opened
// (MaskedPrefs shares them).
inline void writeMembers(jsonx::Writer& w, const Prefs& p) {
  forEachField([&](const auto& f) { f.write(w, p); });
}

// Reads the member named key into p, matching keys as the daemon's decoder
// does. False, with nothing read, when no field has that key.
inline bool readMember(jsonx::Reader& r, std::string_view key, int& hint, Prefs& p) {
  const int i = jsonx::Reader::Match(key, kPrefsKeys, hint);
  if (i < 0) return false;
  hint = i + 1;
  visitField(static_cast<size_t>(i), [&](const auto& f) { f.read(r, p); });
  return true;
}

// ---- Every field has a row ----
//
// The rows' member types, in order, are the record's (see jsonx::CoversRecord),
// and MaskedPrefs is the record followed by one flag a row that has one.

using jsonx::kExactlyMembers;

template <size_t>
using FlagType = bool;
template <size_t... I>
constexpr bool maskedIsPrefsAndFlags(std::index_sequence<I...>) {
  return kExactlyMembers<MaskedPrefs, Prefs, FlagType<I>...>;
}

// Every row names a member, a flag and a key of its own.
constexpr bool rowsAreDistinct() {
  bool ok = true;
  size_t i = 0;
  forEachField([&](const auto& a) {
    size_t j = 0;
    forEachField([&](const auto& b) {
      if (j++ <= i) return;
      if constexpr (std::is_same_v<decltype(a.member), decltype(b.member)>) ok = ok && a.member != b.member;
      ok = ok && a.key != b.key && (!a.set || a.set != b.set);
    });
    ++i;
  });
  return ok;
}

static_assert(jsonx::CoversRecord<Prefs, kPrefsFields>(), "every Prefs member needs a row, in member order");
static_assert(maskedIsPrefsAndFlags(std::make_index_sequence<kFlagCount>{}),
              "every MaskedPrefs flag needs a row");
static_assert(rowsAreDistinct(), "two rows name the same member, flag or key");

}  // namespace wy::ipn::prefs_fields
