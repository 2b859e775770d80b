#pragma once

// Records described once. A record's fields are a table of rows, each row a
// JSON key, the member it holds and how the member is read, written and left
// out; ReadFields, WriteFields and FormatFields walk the table, so the key
// order of the JSON, the keys matched when reading and the %v/%#v forms all
// come from the one list:
//
//   constexpr std::tuple kServiceFields{WY_FIELD(Service, Proto), WY_FIELD(Service, Port),
//                                       WY_FIELD(Service, Description, Omit::kEmpty)};
//   void ReadJSON(Reader& r, Service& v) { ReadFields<kServiceFields>(r, v); }
//
// How a member is read and written follows from its type (CodecOf) unless the
// row names a codec. Reading dispatches on the matched key's position through
// a table of functions, as a switch would. The build checks that a table
// covers its record: every member has a row, in member order (CoversRecord).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "types/jsonx/jsonx.h"

namespace wy::types::jsonx {

// When a member is left out of the JSON.
enum class Omit : uint8_t {
  kNever,
  kEmpty,  // when empty, false, zero or absent (the daemon's omitempty)
  kNull,   // a list only when it was absent (null), not when it is []
};

namespace fields {

// Empty as the daemon's omitempty sees it.
template <class T>
concept HasEmpty = std::is_arithmetic_v<T> || std::is_enum_v<T> || requires(const T& v) {
  v.has_value();
} || requires(const T& v) {
  v == nullptr;
} || requires(const T& v) {
  v.empty();
} || requires(const T& v) {
  v.String().empty();
};
template <HasEmpty T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return v == T{};
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v == nullptr; }) {
    return v == nullptr;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return v.String().empty();  // optional booleans: no value at all
  }
}

// What the %v/%#v forms print for a member: lists and maps derived from the
// standard containers print as those.
template <class T>
const auto& FmtValue(const T& v) {
  if constexpr (requires {
                  typename T::key_type;
                  typename T::mapped_type;
                }) {
    return static_cast<const std::map<typename T::key_type, typename T::mapped_type>&>(v);
  } else if constexpr (requires {
                         typename T::value_type;
                         requires std::is_base_of_v<std::vector<typename T::value_type>, T>;
                       }) {
    return static_cast<const std::vector<typename T::value_type>&>(v);
  } else {
    return v;
  }
}

}  // namespace fields

// ---- Codecs: how one kind of member is read and written ----

// The type's own ReadJSON and WriteJSON.
struct Plain {
  template <class T>
  static void read(Reader& r, T& v) {
    ReadJSON(r, v);
  }
  template <class T>
  static void write(Writer& w, const T& v) {
    WriteJSON(w, v);
  }
};

// std::optional: null when absent. Reading makes a fresh value, as the
// daemon's decoder does for a pointer it has not allocated yet.
struct Maybe {
  template <class T>
  static void read(Reader& r, std::optional<T>& v) {
    if (r.TryNull()) return v.reset();
    Plain::read(r, v.emplace());
  }
  template <class T>
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) return Plain::write(w, *v);
    w.Null();
  }
};

// std::optional read over the value it already holds (a key given twice
// merges, as the daemon's decoder merges into an allocated pointer).
struct MaybeOver : Maybe {
  template <class T>
  static void read(Reader& r, std::optional<T>& v) {
    if (r.TryNull()) return v.reset();
    if (!v) v.emplace();
    Plain::read(r, *v);
  }
};

// std::shared_ptr<const T>: a fresh value, kept only when it read without error.
struct Shared {
  template <class T>
  static void read(Reader& r, std::shared_ptr<const T>& v) {
    if (r.TryNull()) return v.reset();
    auto fresh = std::make_shared<T>();
    Plain::read(r, *fresh);
    if (r.Ok()) v = std::move(fresh);
  }
  template <class T>
  static void write(Writer& w, const std::shared_ptr<const T>& v) {
    if (v) return Plain::write(w, *v);
    w.Null();
  }
};

// std::vector: null reads as empty.
struct Array {
  template <class T>
  static void read(Reader& r, std::vector<T>& v) {
    v.clear();
    if (r.TryNull() || !r.BeginArray()) return;
    while (r.NextElement()) Plain::read(r, v.emplace_back());
  }
  template <class T>
  static void write(Writer& w, const std::vector<T>& v) {
    w.BeginArray();
    for (const T& e : v) Plain::write(w, e);
    w.EndArray();
  }
};

// std::optional of a record without fields, whose presence is the message:
// {} or null; the members of what is read are ignored.
struct Presence {
  template <class T>
  static void read(Reader& r, std::optional<T>& v) {
    if (r.TryNull()) return v.reset();
    if (!r.BeginObject()) return;
    std::string_view k;
    while (r.NextKey(k)) r.Skip();
    v.emplace();
  }
  template <class T>
  static void write(Writer& w, const std::optional<T>& v) {
    if (!v) return w.Null();
    w.BeginObject();
    w.EndObject();
  }
};

// std::optional of an integer or enum, read as a number that must fit its
// type; the error names the field as the daemon's decoder does.
struct Number {
  template <class T, class Row>
  static void read(Reader& r, std::optional<T>& v, const Row& row) {
    if (r.TryNull()) return v.reset();
    using U = decltype(raw(T{}));
    if constexpr (std::is_signed_v<U>) {
      const int64_t n = r.ReadInt();
      if (r.Ok() && (n < std::numeric_limits<U>::min() || n > std::numeric_limits<U>::max()))
        fail(r, n, row, T{});
      if (r.Ok()) v = static_cast<T>(n);
    } else {
      const uint64_t n = r.ReadUint();
      if (r.Ok() && n > std::numeric_limits<U>::max()) fail(r, n, row, T{});
      if (r.Ok()) v = static_cast<T>(n);
    }
  }
  template <class T>
  static void write(Writer& w, const std::optional<T>& v) {
    if (!v) return w.Null();
    if constexpr (std::is_signed_v<decltype(raw(*v))>) {
      w.Int(raw(*v));
    } else {
      w.Uint(raw(*v));
    }
  }

 private:
  template <class T>
  static auto raw(T v) {
    if constexpr (std::is_enum_v<T>) {
      return static_cast<std::underlying_type_t<T>>(v);
    } else {
      return v;
    }
  }
  template <class N, class Row, class T>
  static void fail(Reader& r, N n, const Row& row, const T& type) {
    std::string_view record = Row::Record::kGoType;
    record.remove_prefix(record.rfind('.') + 1);
    r.FailWith(Errorf("json: cannot unmarshal number %d into Go struct field %s.%s of type %T", n, record,
                      row.name(), type));
  }
};

// ---- Rows ----

// One member of a record.
template <class R, class T, class C>
struct Field {
  using Record = R;
  using Type = T;
  using Codec = C;

  std::string_view key;
  T R::*member;
  Omit omit = Omit::kNever;
  std::string_view goName = {};  // the member's name where it differs from the key

  // The same row, printed under the member's own name.
  constexpr Field Named(std::string_view name) const {
    Field f = *this;
    f.goName = name;
    return f;
  }
  constexpr std::string_view name() const { return goName.empty() ? key : goName; }

  void read(Reader& r, R& v) const {
    if constexpr (requires { C::read(r, v.*member, *this); }) {
      C::read(r, v.*member, *this);
    } else {
      C::read(r, v.*member);
    }
  }
  void write(Writer& w, const R& v) const {
    const T& m = v.*member;
    if constexpr (fields::HasEmpty<T>) {
      if (omit == Omit::kEmpty && fields::IsEmpty(m)) return;
    }
    if constexpr (requires { m.null; }) {
      if (omit == Omit::kNull && m.empty() && m.null) return;
    }
    w.Key(key);
    C::write(w, m);
  }
  FmtField fmt(const R& v) const { return {name(), fields::FmtValue(v.*member)}; }
};

// A key with no member: always written as the given JSON, ignored when read.
struct Constant {
  using Type = void;
  std::string_view key;
  std::string_view json;

  template <class R>
  void read(Reader& r, R&) const {
    r.Skip();
  }
  template <class R>
  void write(Writer& w, const R&) const {
    w.Key(key);
    w.Verbatim(json);
  }
};

// The codec a member's type implies: an optional record without fields is its
// presence, an optional number is range-checked, other optionals, shared
// records and vectors as above, everything else the type's own.
template <class T>
struct CodecOf {
  using type = Plain;
};
template <class T>
struct CodecOf<std::optional<T>> {
  using type = std::conditional_t<
      std::is_empty_v<T>, Presence,
      std::conditional_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>, Number,
                         Maybe>>;
};
template <class T>
struct CodecOf<std::shared_ptr<const T>> {
  using type = Shared;
};
template <class T, class A>
struct CodecOf<std::vector<T, A>> {
  using type = Array;
};

// A row for a member: Member("sshHostKeys", &Hostinfo::SSHHostKeys, Omit::kEmpty),
// Member<MaybeOver>("Login", &Command::Login). Where the key is the member's
// own name, WY_FIELD spells it once: WY_FIELD(Node, Name).
template <class C = void, class R, class T>
constexpr auto Member(std::string_view key, T R::*member, Omit omit = Omit::kNever) {
  // Not a constant expression, so such a row stops the build.
  if (omit == Omit::kEmpty && !fields::HasEmpty<T>) throw "this member has no empty value to leave out";
  if (omit == Omit::kNull && !requires { (std::declval<T>().null); })
    throw "only a list can be left out when null";
  using Codec = std::conditional_t<std::is_void_v<C>, typename CodecOf<T>::type, C>;
  return Field<R, T, Codec>{key, member, omit};
}

// The same rows, each left out of the JSON when empty.
template <class... F>
constexpr std::tuple<F...> AllOmitEmpty(F... rows) {
  return {Member<typename F::Codec>(rows.key, rows.member, Omit::kEmpty).Named(rows.goName)...};
}

#define WY_FIELD(Record, member, ...) \
  ::wy::types::jsonx::Member(#member, &Record::member __VA_OPT__(, ) __VA_ARGS__)

// Defines ReadJSON and WriteJSON of Record from its table.
#define WY_JSONX_CODEC(Record, table)                                                                      \
  void ReadJSON(::wy::types::jsonx::Reader& r, Record& v) { ::wy::types::jsonx::ReadFields<table>(r, v); } \
  void WriteJSON(::wy::types::jsonx::Writer& w, const Record& v) {                                         \
    ::wy::types::jsonx::WriteFields<table>(w, v);                                                          \
  }

// ---- Walking a table ----

template <const auto& Table>
inline constexpr auto kKeys = std::apply([](const auto&... f) { return std::array{f.key...}; }, Table);

namespace fields {

template <const auto& Table, class R, size_t I>
void readAt(Reader& r, R& v) {
  std::get<I>(Table).read(r, v);
}
template <const auto& Table, class R, size_t... I>
constexpr auto readers(std::index_sequence<I...>) {
  return std::array<void (*)(Reader&, R&), sizeof...(I)>{&readAt<Table, R, I>...};
}
template <const auto& Table, class R>
inline constexpr auto kReaders =
    readers<Table, R>(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>>{});

template <const auto& Table>
constexpr bool keysAreDistinct() {
  const auto& keys = kKeys<Table>;
  for (size_t i = 0; i < keys.size(); i++) {
    for (size_t j = i + 1; j < keys.size(); j++) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

// ---- Every member has a row ----
//
// There is no reflection to list a record's members, but aggregate
// initialisation counts them: Record{Exactly<T>{}...} compiles only when the
// record's first members have the types T... in that order, and adding one
// more initialiser ({}) fails only when there are no further members. So the
// member types of the rows, in order, must be the record's member types. A
// member without a row stops the build, and so does a row out of member order
// where the types show it. (The records must stay aggregates.)

// Converts to T and nothing else. Only named in unevaluated checks.
template <class T>
struct Exactly {
  template <class U>
  requires std::same_as<U, T>
  operator U() const;  // NOLINT(google-explicit-constructor)
};

template <class Record, class... T>
constexpr bool kMembersAre = requires {
  Record{Exactly<T>{}...};
};
template <class Record, class... T>
constexpr bool kMoreMembersThan = requires {
  Record{Exactly<T>{}..., {}};
};

template <class Record, class Types>
struct ExactlyMembersOf;
template <class Record, class... T>
struct ExactlyMembersOf<Record, std::tuple<T...>>
    : std::bool_constant<kMembersAre<Record, T...> && !kMoreMembersThan<Record, T...>> {};

// The member types of the rows that have a member.
template <class Rows>
struct MemberTypes;
template <class... F>
struct MemberTypes<std::tuple<F...>> {
  using type =
      decltype(std::tuple_cat(std::declval<std::conditional_t<std::is_void_v<typename F::Type>, std::tuple<>,
                                                              std::tuple<typename F::Type>>>()...));
};

}  // namespace fields

// Record's members, first to last, are of the types T... and no more.
template <class Record, class... T>
constexpr bool kExactlyMembers = fields::ExactlyMembersOf<Record, std::tuple<T...>>::value;

// The rows of Table cover Record: one per member, in member order.
template <class Record, const auto& Table>
constexpr bool CoversRecord() {
  using Types = typename fields::MemberTypes<std::remove_cvref_t<decltype(Table)>>::type;
  return fields::ExactlyMembersOf<Record, Types>::value;
}

// Reads an object into v: each key matched as the daemon's decoder matches
// keys (see Reader::Match), unknown keys skipped; null is no object.
template <const auto& Table, class R>
void ReadFields(Reader& r, R& v) {
  static_assert(fields::keysAreDistinct<Table>(), "two rows have the same key");
  if (r.TryNull() || !r.BeginObject()) return;
  std::string_view k;
  int hint = 0;
  while (r.NextKey(k)) {
    const int i = Reader::Match(k, kKeys<Table>, hint);
    if (i < 0) {
      r.Skip();
      continue;
    }
    fields::kReaders<Table, R>[static_cast<size_t>(i)](r, v);
    hint = i + 1;
  }
}

// Writes v as an object, keys in table order.
template <const auto& Table, class R>
void WriteFields(Writer& w, const R& v) {
  static_assert(CoversRecord<R, Table>(), "every member needs a row, in member order");
  w.BeginObject();
  std::apply([&](const auto&... f) { (f.write(w, v), ...); }, Table);
  w.EndObject();
}

// Go's struct forms of v ({a b}, {A:a B:b}, pkg.T{A:a, B:b}).
template <const auto& Table, class R>
void FormatFields(FmtState& s, const R& v) {
  std::apply([&](const auto&... f) { s.Struct({f.fmt(v)...}); }, Table);
}

}  // namespace wy::types::jsonx
