#pragma once

// The node's login identity as the preferences carry it (JSON key "Config").

#include <optional>
#include <string>
#include <string_view>

#include "base/fmt.h"
#include "types/jsonx/jsonx.h"
#include "types/key/key.h"

namespace wy::ipn {

struct Persist {
  static constexpr std::string_view kGoType = "persist.Persist";

  types::key::MachinePrivate LegacyFrontendPrivateMachineKey;  // JSON "PrivateMachineKey"
  types::key::NodePrivate PrivateNodeKey;
  types::key::NodePrivate OldPrivateNodeKey;
  std::string Provider;
  std::string LoginName;

  // The private keys compare in constant time, then Provider and LoginName.
  bool Equals(const Persist& o) const;
  // "Persist{lm=[abcde], o=, n=[fghij] u=\"name\"}": short forms of the public
  // keys (empty for a zero key); private keys never appear.
  std::string Pretty() const;
  void Format(FmtState& s, char verb) const;
};

// Absent records are equal to each other and to nothing else.
bool Equals(const std::optional<Persist>& a, const std::optional<Persist>& b);

// JSON: every key always written. Unknown keys are ignored when reading; a
// malformed key text fails.
void ReadJSON(types::jsonx::Reader& r, Persist& p);
void WriteJSON(types::jsonx::Writer& w, const Persist& p);

}  // namespace wy::ipn
