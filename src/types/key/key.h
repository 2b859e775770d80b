#pragma once

// The 32-byte keys the daemon talks about and their text forms: "nodekey:",
// "privkey:", "mkey:" and "discokey:" followed by 64 hexadecimal digits. The
// zero key is all zero bytes. Public keys compare bytewise; private keys only
// through Equal, which takes the same time whatever the bytes are. Private
// keys have no String(): their text form is written only where a record
// carries it (MarshalText), never by a log format.

#include <array>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fmt.h"
#include "types/jsonx/jsonx.h"

namespace wy::types::key {

using Raw32 = std::array<uint8_t, 32>;

namespace key_internal {
// Appends prefix and the 64 lower-case hex digits of k.
void AppendHex(std::string& out, std::string_view prefix, const Raw32& k);
// Reads prefix and exactly 64 hex digits (either case) with the errors
// "key hex string doesn't have expected type prefix %s",
// "key hex has the wrong size, got %d want %d" and "invalid hex character in key".
std::expected<Raw32, Error> ParseHex(std::string_view text, std::string_view prefix);
// "[" + the first 5 characters of the base64 of k[0:4] + "]"; "" for the zero key.
std::string ShortBase64(const Raw32& k);
bool IsZero(const Raw32& k);
bool ConstantTimeEqual(const Raw32& a, const Raw32& b);
// Curve25519 public key of a private scalar (clamped as X25519 does).
Raw32 X25519Base(const Raw32& priv);
}  // namespace key_internal

// What every key type shares; Self is the key type itself.
template <class Self>
class KeyBase {
 public:
  static Self FromRaw32(const Raw32& raw) {
    Self k;
    k.k_ = raw;
    return k;
  }
  const Raw32& Raw() const { return k_; }
  bool IsZero() const { return key_internal::IsZero(k_); }

  // The text form, e.g. "nodekey:0123…".
  void AppendText(std::string& out) const { key_internal::AppendHex(out, Self::kPrefix, k_); }
  std::string MarshalText() const {
    std::string s;
    AppendText(s);
    return s;
  }
  static std::expected<Self, Error> ParseText(std::string_view text) {
    auto raw = key_internal::ParseHex(text, Self::kPrefix);
    if (!raw) return std::unexpected(raw.error());
    return FromRaw32(*raw);
  }

 protected:
  Raw32 k_{};
};

// Public keys order and compare by their bytes and print as their text form.
template <class Self>
class PublicKeyBase : public KeyBase<Self> {
 public:
  std::string String() const { return this->MarshalText(); }
  friend bool operator==(const PublicKeyBase& a, const PublicKeyBase& b) { return a.k_ == b.k_; }
  friend auto operator<=>(const PublicKeyBase& a, const PublicKeyBase& b) { return a.k_ <=> b.k_; }
};

class NodePublic : public PublicKeyBase<NodePublic> {
 public:
  static constexpr std::string_view kGoType = "key.NodePublic";
  static constexpr std::string_view kPrefix = "nodekey:";
  // For logs: "[" and five base64 characters of the first bytes, "]"; "" for the zero key.
  std::string ShortString() const { return key_internal::ShortBase64(k_); }
  // "np" followed by the 32 bytes.
  std::string MarshalBinary() const;
  static std::expected<NodePublic, Error> UnmarshalBinary(std::string_view b);
};

class MachinePublic : public PublicKeyBase<MachinePublic> {
 public:
  static constexpr std::string_view kGoType = "key.MachinePublic";
  static constexpr std::string_view kPrefix = "mkey:";
  std::string ShortString() const { return key_internal::ShortBase64(k_); }
};

class DiscoPublic : public PublicKeyBase<DiscoPublic> {
 public:
  static constexpr std::string_view kGoType = "key.DiscoPublic";
  static constexpr std::string_view kPrefix = "discokey:";
  // "d:" and the first 8 bytes in hex; "" for the zero key.
  std::string ShortString() const;
};

// Private keys: compared only in constant time, never printed.
template <class Self, class Pub>
class PrivateKeyBase : public KeyBase<Self> {
 public:
  bool Equal(const Self& o) const { return key_internal::ConstantTimeEqual(this->k_, o.k_); }
  Pub Public() const { return Pub::FromRaw32(key_internal::X25519Base(this->k_)); }
  // Go prints a struct of bytes; we print nothing that reveals the key.
  void Format(FmtState& s, char) const { s.Write(this->IsZero() ? "privkey:zero" : "privkey:<redacted>"); }
};

class NodePrivate : public PrivateKeyBase<NodePrivate, NodePublic> {
 public:
  static constexpr std::string_view kGoType = "key.NodePrivate";
  static constexpr std::string_view kPrefix = "privkey:";
};

class MachinePrivate : public PrivateKeyBase<MachinePrivate, MachinePublic> {
 public:
  static constexpr std::string_view kGoType = "key.MachinePrivate";
  static constexpr std::string_view kPrefix = "privkey:";
};

// JSON: the text form as a string. Reading null leaves the key as it is; a
// malformed text fails the reader with the key's own error.
template <class K>
requires std::derived_from<K, KeyBase<K>>
void WriteJSON(jsonx::Writer& w, const K& k) {
  std::string& o = w.Value();
  o.push_back('"');
  k.AppendText(o);
  o.push_back('"');
}

template <class K>
requires std::derived_from<K, KeyBase<K>>
void ReadJSON(jsonx::Reader& r, K& k) {
  if (r.TryNull()) return;
  const std::string_view s = r.ReadStringRef();
  if (!r.Ok()) return;
  auto v = K::ParseText(s);
  if (!v) {
    r.FailWith(v.error());
    return;
  }
  k = *v;
}

}  // namespace wy::types::key

template <>
struct std::hash<wy::types::key::NodePublic> {
  size_t operator()(const wy::types::key::NodePublic& k) const noexcept {
    size_t h;
    std::memcpy(&h, k.Raw().data(), sizeof h);  // keys are uniformly random
    return h;
  }
};
