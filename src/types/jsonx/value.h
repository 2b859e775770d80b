#pragma once

// A JSON value of any shape, for the few places that take JSON whose shape is
// not a record of ours: the page's arguments, free-form log records, the
// state file's map, small control messages. It is read by the same Reader as
// the records, so one set of rules holds for every text from outside:
//
//   - a zero byte (or any control byte) inside a string, or a zero byte
//     anywhere, makes the text invalid;
//   - bytes that are no UTF-8 read as U+FFFD each;
//   - containers nest at most kMaxDepth deep;
//   - a key that repeats keeps its first place and takes its last value;
//   - integers beyond 64 bits read as floating point, and a number beyond
//     the floating-point range is an error.
//
// Objects keep the text's key order; an encoder may write them sorted by key.
// Reading, writing and destroying never recurse, so the depth limit is the
// only bound on nesting.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "types/jsonx/jsonx.h"

namespace wy::types::jsonx {

class Value {
 public:
  enum class Type : uint8_t { kNull, kBool, kInt, kUint, kDouble, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;  // each key once, in the text's order

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: null is a value
  Value(bool b) : v_(b) {}  // NOLINT
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i) {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      v_ = static_cast<int64_t>(i);
    } else {
      v_ = static_cast<uint64_t>(i);
    }
  }
  Value(double d) : v_(d) {}                         // NOLINT
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(Array a) : v_(std::move(a)) {}               // NOLINT
  Value(Object o) : v_(std::move(o)) {}              // NOLINT
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::kNull; }
  bool IsBool() const { return type() == Type::kBool; }
  bool IsNumber() const { return type() >= Type::kInt && type() <= Type::kDouble; }
  bool IsString() const { return type() == Type::kString; }
  bool IsArray() const { return type() == Type::kArray; }
  bool IsObject() const { return type() == Type::kObject; }
  // The type's name in error texts: "null", "boolean", "number", "string", "array", "object".
  std::string_view TypeName() const;

  // The held value; calling the one of another type is a programming error.
  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }     // a negative integer
  uint64_t AsUint() const { return std::get<uint64_t>(v_); }  // an integer >= 0
  double AsDouble() const;                                    // any number
  const std::string& AsString() const { return std::get<std::string>(v_); }
  std::string& AsString() { return std::get<std::string>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }
  Object& AsObject() { return std::get<Object>(v_); }

  // The member named key (exactly), or nullptr; also nullptr when no object.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // The member named key, added as null at the end when missing; a null
  // value becomes an empty object first.
  Value& operator[](std::string_view key);

  // The same JSON value: numbers by value, objects whatever their key order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
};

// How Encode writes a value.
struct EncodeOptions {
  // Members sorted by key (byte order), as a map is written.
  bool sortKeys = false;
  // <, >, &, U+2028 and U+2029 as \u sequences, so the text can stand in a
  // page's script or a log line.
  bool htmlSafe = true;
  // A string with bytes that are no UTF-8: each maximal ill-formed
  // subsequence written as U+FFFD; otherwise it is an error.
  bool replaceBadUtf8 = false;
};

// Appends v as compact JSON. Strings escape ", \, the control bytes (\b \f \n
// \r \t by name, others as \u00xx); '/', DEL and valid non-ASCII text stand
// as they are. Floating point numbers are written in their shortest exact
// digits with a ".0" or an exponent, so they read back as floating point;
// non-finite ones as null. On error out holds a partial text.
Error Encode(const Value& v, std::string& out, const EncodeOptions& opts = {});

// Reads one value of any kind (null included) at the reader.
void ReadJSON(Reader& r, Value& v);

// Whether text is exactly one JSON value by the rules above.
bool Valid(std::string_view text);

}  // namespace wy::types::jsonx
