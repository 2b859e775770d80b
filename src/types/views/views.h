#pragma once

// Read-only sharing and the JSON shapes of lists and maps.
//
// View<T> holds a shared, never-changed record or nothing (JSON null). Code
// that needs a changed record copies it (AsStruct) and makes a new view.
// List<T> and Map<K, V> are a std::vector and a std::map that also remember
// whether the daemon sent null or an empty list/object, so a record re-encodes
// the way it arrived.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/jsonx/jsonx.h"

namespace wy::types::views {

using jsonx::ReadJSON;
using jsonx::WriteJSON;

template <class T>
class View {
 public:
  View() = default;
  explicit View(std::shared_ptr<const T> p) : p_(std::move(p)) {}
  explicit View(T v) : p_(std::make_shared<const T>(std::move(v))) {}

  bool Valid() const { return p_ != nullptr; }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  const T* get() const { return p_.get(); }
  const std::shared_ptr<const T>& ptr() const { return p_; }
  // A deep copy of the record (a default one when the view is empty).
  T AsStruct() const { return p_ ? T(*p_) : T(); }

  // Views are equal when both are empty or their records are equal.
  friend bool operator==(const View& a, const View& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return a.p_ == b.p_ || *a.p_ == *b.p_;
  }

 private:
  std::shared_ptr<const T> p_;
};

template <class T>
void WriteJSON(jsonx::Writer& w, const View<T>& v) {
  if (v.Valid()) {
    WriteJSON(w, *v);
  } else {
    w.Null();
  }
}

// Null leaves the view empty; a view that already holds a record cannot be read into.
template <class T>
void ReadJSON(jsonx::Reader& r, View<T>& v) {
  if (r.TryNull()) return;
  if (v.Valid()) {
    r.FailWith(Error::New("already initialized"));
    return;
  }
  auto p = std::make_shared<T>();
  ReadJSON(r, *p);
  if (r.Ok()) v = View<T>(std::shared_ptr<const T>(std::move(p)));
}

template <class T>
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  List(std::vector<T> v) : std::vector<T>(std::move(v)), null(false) {}  // NOLINT: a list is its vector
  // True when the list was absent (null). Only an empty list is written as null.
  bool null = true;

  bool operator==(const List& o) const {
    return static_cast<const std::vector<T>&>(*this) == static_cast<const std::vector<T>&>(o) &&
           (!this->empty() || null == o.null);
  }
};

template <class T>
void WriteJSON(jsonx::Writer& w, const List<T>& l) {
  if (l.empty() && l.null) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& e : l) WriteJSON(w, e);
  w.EndArray();
}

template <class T>
void ReadJSON(jsonx::Reader& r, List<T>& l) {
  l.clear();
  if (r.TryNull()) {
    l.null = true;
    return;
  }
  if (!r.BeginArray()) return;
  l.null = false;
  if (!r.NextElement()) return;
  if (l.capacity() == 0) l.reserve(4);  // most lists are short: one allocation
  do {
    l.emplace_back();
    ReadJSON(r, l.back());
  } while (r.NextElement());
}

// Maps: keys as JSON member names; integer keys as decimal numbers, ordered
// the way the daemon orders them (by their text).
template <class K, class V>
class Map : public std::map<K, V> {
 public:
  using std::map<K, V>::map;
  bool null = true;

  bool operator==(const Map& o) const {
    return static_cast<const std::map<K, V>&>(*this) == static_cast<const std::map<K, V>&>(o) &&
           (!this->empty() || null == o.null);
  }
};

namespace views_internal {
template <class K>
void AppendKey(std::string& out, const K& k) {
  if constexpr (std::is_same_v<K, std::string>) {
    out = k;
  } else if constexpr (std::is_integral_v<K> || std::is_enum_v<K>) {
    out = std::to_string(static_cast<int64_t>(k));
  } else {
    k.AppendText(out);
  }
}
template <class K>
bool ParseKey(jsonx::Reader& r, std::string_view text, K& k) {
  if constexpr (std::is_same_v<K, std::string>) {
    k.assign(text);
    return true;
  } else if constexpr (std::is_integral_v<K> || std::is_enum_v<K>) {
    jsonx::Reader num(text);
    const int64_t v = num.ReadInt();
    num.ExpectEnd();
    if (!num.Ok() || text.empty()) {
      r.Fail("invalid integer map key");
      return false;
    }
    k = static_cast<K>(v);
    return true;
  } else {
    auto v = K::ParseText(text);
    if (!v) {
      r.FailWith(v.error());
      return false;
    }
    k = *v;
    return true;
  }
}
}  // namespace views_internal

template <class K, class V>
void WriteJSON(jsonx::Writer& w, const Map<K, V>& m) {
  if (m.empty() && m.null) {
    w.Null();
    return;
  }
  w.BeginObject();
  if constexpr (std::is_integral_v<K> || std::is_enum_v<K>) {
    // Ordered by the decimal text: "10" comes before "9".
    std::vector<std::pair<std::string, const V*>> items;
    items.reserve(m.size());
    for (const auto& [k, v] : m) items.emplace_back(std::to_string(static_cast<int64_t>(k)), &v);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, v] : items) {
      w.Key(k);
      WriteJSON(w, *v);
    }
  } else {
    std::string key;
    for (const auto& [k, v] : m) {
      key.clear();
      views_internal::AppendKey(key, k);
      std::string& o = w.out();
      if (&v != &m.begin()->second) o.push_back(',');
      jsonx::AppendQuoted(o, key);
      o.push_back(':');
      jsonx::Writer inner(o);
      WriteJSON(inner, v);
    }
  }
  w.EndObject();
}

template <class K, class V>
void ReadJSON(jsonx::Reader& r, Map<K, V>& m) {
  m.clear();
  if (r.TryNull()) {
    m.null = true;
    return;
  }
  if (!r.BeginObject()) return;
  m.null = false;
  std::string_view name;
  while (r.NextKey(name)) {
    K k{};
    if (!views_internal::ParseKey(r, name, k)) return;
    ReadJSON(r, m[k]);
  }
}

}  // namespace wy::types::views
