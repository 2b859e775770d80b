#pragma once

// Optional booleans: three-valued (no value, true, false), held as the text
// "true", "false", or "" / "unset" for no value. JSON: true, false or null.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "types/jsonx/jsonx.h"

namespace wy::types::opt {

class Bool {
 public:
  static constexpr std::string_view kGoType = "opt.Bool";

  Bool() = default;
  explicit Bool(bool b) : v_(b ? kTrue : kFalse) {}
  // From the text form: "", "unset", "true" or "false"; anything else fails
  // with "invalid opt.Bool value %q".
  static std::expected<Bool, Error> FromString(std::string_view s);

  void Set(bool b) { v_ = b ? kTrue : kFalse; }
  void Clear() { v_ = kUnset; }
  // The value, or nothing when unset.
  std::optional<bool> Get() const;
  bool IsSet() const { return v_ == kTrue || v_ == kFalse; }
  // True only when set and equal to b.
  bool EqualBool(bool b) const { return v_ == (b ? kTrue : kFalse); }

  // The text form: "", "unset", "true" or "false".
  std::string_view String() const;
  friend bool operator==(const Bool&, const Bool&) = default;

  // JSON: "true"/"false", or "null" for no value.
  std::string_view MarshalJSON() const;
  // Reads true, false or null (null gives "unset"); any other JSON text fails
  // with "invalid opt.Bool value %q" quoting that text.
  static std::expected<Bool, Error> UnmarshalJSON(std::string_view json);

 private:
  enum V : unsigned char { kEmpty, kUnset, kTrue, kFalse };
  V v_ = kEmpty;
};

void WriteJSON(jsonx::Writer& w, const Bool& b);
// Reads one value into b; a value other than true, false or null fails the reader.
void ReadJSON(jsonx::Reader& r, Bool& b);

}  // namespace wy::types::opt
