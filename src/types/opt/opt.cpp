#include "types/opt/opt.h"

#include "base/fmt.h"

namespace wy::types::opt {

std::expected<Bool, Error> Bool::FromString(std::string_view s) {
  Bool b;
  if (s == "") return b;
  if (s == "unset") {
    b.v_ = kUnset;
  } else if (s == "true") {
    b.v_ = kTrue;
  } else if (s == "false") {
    b.v_ = kFalse;
  } else {
    return std::unexpected(Errorf("invalid opt.Bool value %q", s));
  }
  return b;
}

std::optional<bool> Bool::Get() const {
  if (v_ == kTrue) return true;
  if (v_ == kFalse) return false;
  return std::nullopt;
}

std::string_view Bool::String() const {
  switch (v_) {
    case kUnset:
      return "unset";
    case kTrue:
      return "true";
    case kFalse:
      return "false";
    default:
      return "";
  }
}

std::string_view Bool::MarshalJSON() const {
  switch (v_) {
    case kTrue:
      return "true";
    case kFalse:
      return "false";
    default:
      return "null";
  }
}

std::expected<Bool, Error> Bool::UnmarshalJSON(std::string_view json) {
  Bool b;
  if (json == "true") {
    b.v_ = kTrue;
  } else if (json == "false") {
    b.v_ = kFalse;
  } else if (json == "null") {
    b.v_ = kUnset;
  } else {
    return std::unexpected(Errorf("invalid opt.Bool value %q", json));
  }
  return b;
}

void WriteJSON(jsonx::Writer& w, const Bool& b) { w.Verbatim(b.MarshalJSON()); }

void ReadJSON(jsonx::Reader& r, Bool& b) {
  std::string_view text;
  switch (r.Peek()) {
    case jsonx::Kind::kBool:
      b = Bool(r.ReadBool());
      return;
    case jsonx::Kind::kNull:
      r.TryNull();
      b.Clear();
      return;
    case jsonx::Kind::kInvalid:
      if (!r.Ok()) return;
      // Not JSON at all: quote the word that stands there.
      text = r.RestWord();
      break;
    default:
      text = r.Skip();
      if (!r.Ok()) return;
  }
  r.FailWith(Errorf("invalid opt.Bool value %q", text));
}

}  // namespace wy::types::opt
