#include "ipn/persist.h"

#include <array>

namespace wy::ipn {
namespace {

constexpr std::array<std::string_view, 5> kPersistKeys = {
    "PrivateMachineKey", "PrivateNodeKey", "OldPrivateNodeKey", "Provider", "LoginName",
};

template <class Priv>
std::string shortPublic(const Priv& k) {
  return k.IsZero() ? std::string() : k.Public().ShortString();
}

}  // namespace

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

void Persist::Format(FmtState& s, char) const {
  s.Struct({{"LegacyFrontendPrivateMachineKey", LegacyFrontendPrivateMachineKey},
            {"PrivateNodeKey", PrivateNodeKey},
            {"OldPrivateNodeKey", OldPrivateNodeKey},
            {"Provider", Provider},
            {"LoginName", LoginName}});
}

void ReadJSON(types::jsonx::Reader& r, Persist& p) {
  if (r.TryNull() || !r.BeginObject()) return;
  std::string_view k;
  int hint = 0;
  while (r.NextKey(k)) {
    const int i = types::jsonx::Reader::Match(k, kPersistKeys, hint);
    hint = i + 1;
    switch (i) {
      case 0:
        types::key::ReadJSON(r, p.LegacyFrontendPrivateMachineKey);
        break;
      case 1:
        types::key::ReadJSON(r, p.PrivateNodeKey);
        break;
      case 2:
        types::key::ReadJSON(r, p.OldPrivateNodeKey);
        break;
      case 3:
        ReadJSON(r, p.Provider);
        break;
      case 4:
        ReadJSON(r, p.LoginName);
        break;
      default:
        hint = 0;
        r.Skip();
    }
  }
}

void WriteJSON(types::jsonx::Writer& w, const Persist& p) {
  w.BeginObject();
  w.Key("PrivateMachineKey");
  types::key::WriteJSON(w, p.LegacyFrontendPrivateMachineKey);
  w.Key("PrivateNodeKey");
  types::key::WriteJSON(w, p.PrivateNodeKey);
  w.Key("OldPrivateNodeKey");
  types::key::WriteJSON(w, p.OldPrivateNodeKey);
  w.Key("Provider");
  w.String(p.Provider);
  w.Key("LoginName");
  w.String(p.LoginName);
  w.EndObject();
}

}  // namespace wy::ipn
