#include "ipn/persist.h"

#include <tuple>

#include "types/jsonx/fields.h"

namespace wy::ipn {

using types::jsonx::Member;

namespace {

template <class Priv>
std::string shortPublic(const Priv& k) {
  return k.IsZero() ? std::string() : k.Public().ShortString();
}

}  // namespace

constexpr std::tuple kPersistFields{Member("PrivateMachineKey", &Persist::LegacyFrontendPrivateMachineKey)
                                        .Named("LegacyFrontendPrivateMachineKey"),
                                    WY_FIELD(Persist, PrivateNodeKey), WY_FIELD(Persist, OldPrivateNodeKey),
                                    WY_FIELD(Persist, Provider), WY_FIELD(Persist, LoginName)};

bool Persist::Equals(const Persist& o) const {
  // All three comparisons run whatever the first ones found.
  const bool machine = LegacyFrontendPrivateMachineKey.Equal(o.LegacyFrontendPrivateMachineKey);
  const bool node = PrivateNodeKey.Equal(o.PrivateNodeKey);
  const bool oldNode = OldPrivateNodeKey.Equal(o.OldPrivateNodeKey);
  return machine && node && oldNode && Provider == o.Provider && LoginName == o.LoginName;
}

bool Equals(const std::optional<Persist>& a, const std::optional<Persist>& b) {
  if (!a || !b) return !a && !b;
  return a->Equals(*b);
}

std::string Persist::Pretty() const {
  return Sprintf("Persist{lm=%v, o=%v, n=%v u=%#v}", shortPublic(LegacyFrontendPrivateMachineKey),
                 shortPublic(OldPrivateNodeKey), shortPublic(PrivateNodeKey), LoginName);
}

void Persist::Format(FmtState& s, char) const { types::jsonx::FormatFields<kPersistFields>(s, *this); }

WY_JSONX_CODEC(Persist, kPersistFields)

}  // namespace wy::ipn
