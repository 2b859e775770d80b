#include "types/key/key.h"

#include "base/fmt.h"

namespace wy::types::key {

namespace key_internal {

namespace {
constexpr char kHex[] = "0123456789abcdef";

struct HexTable {
  int8_t v[256];
  constexpr HexTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = -1;
    for (int i = 0; i < 10; i++) v['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; i++) {
      v['a' + i] = static_cast<int8_t>(10 + i);
      v['A' + i] = static_cast<int8_t>(10 + i);
    }
  }
};
constexpr HexTable kHexVal;
}  // namespace

void AppendHex(std::string& out, std::string_view prefix, const Raw32& k) {
  out.append(prefix);
  for (uint8_t b : k) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

std::expected<Raw32, Error> ParseHex(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) {
    return std::unexpected(Errorf("key hex string doesn't have expected type prefix %s", prefix));
  }
  text.remove_prefix(prefix.size());
  if (text.size() != 64) {
    return std::unexpected(Errorf("key hex has the wrong size, got %d want %d", text.size(), 64));
  }
  Raw32 k;
  int bad = 0;
  for (size_t i = 0; i < 32; i++) {
    const int hi = kHexVal.v[static_cast<unsigned char>(text[2 * i])];
    const int lo = kHexVal.v[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= hi | lo;  // negative when either is not a hex digit
    k[i] = static_cast<uint8_t>(((hi & 15) << 4) | (lo & 15));
  }
  if (bad < 0) return std::unexpected(Error::New("invalid hex character in key"));
  return k;
}

std::string ShortBase64(const Raw32& k) {
  if (IsZero(k)) return "";
  std::string b = "[";
  jsonx::AppendBase64(b, std::span<const uint8_t>(k.data(), 4));
  b.resize(6);
  b.push_back(']');
  return b;
}

bool IsZero(const Raw32& k) {
  uint8_t acc = 0;
  for (uint8_t b : k) acc |= b;
  return acc == 0;
}

bool ConstantTimeEqual(const Raw32& a, const Raw32& b) {
  volatile uint8_t acc = 0;
  for (size_t i = 0; i < a.size(); i++) acc = acc | (a[i] ^ b[i]);
  return acc == 0;
}

// X25519 (RFC 7748) with sixteen 16-bit limbs in 64-bit integers: small and
// constant-time, and fast enough for deriving a few public keys.
namespace {

using Gf = int64_t[16];

void Carry(Gf o) {
  for (int i = 0; i < 16; i++) {
    o[i] += int64_t{1} << 16;
    const int64_t c = o[i] >> 16;
    o[(i + 1) * (i < 15)] += c - 1 + 37 * (c - 1) * (i == 15);
    o[i] -= c * 65536;
  }
}

void Select(Gf p, Gf q, int b) {
  const int64_t c = ~(int64_t{b} - 1);
  for (int i = 0; i < 16; i++) {
    const int64_t t = c & (p[i] ^ q[i]);
    p[i] ^= t;
    q[i] ^= t;
  }
}

void Pack(uint8_t* o, const Gf n) {
  Gf m, t;
  for (int i = 0; i < 16; i++) t[i] = n[i];
  Carry(t);
  Carry(t);
  Carry(t);
  for (int j = 0; j < 2; j++) {
    m[0] = t[0] - 0xffed;
    for (int i = 1; i < 15; i++) {
      m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
      m[i - 1] &= 0xffff;
    }
    m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
    const int b = static_cast<int>((m[15] >> 16) & 1);
    m[14] &= 0xffff;
    Select(t, m, 1 - b);
  }
  for (int i = 0; i < 16; i++) {
    o[2 * i] = static_cast<uint8_t>(t[i] & 0xff);
    o[2 * i + 1] = static_cast<uint8_t>(t[i] >> 8);
  }
}

void Add(Gf o, const Gf a, const Gf b) {
  for (int i = 0; i < 16; i++) o[i] = a[i] + b[i];
}
void Sub(Gf o, const Gf a, const Gf b) {
  for (int i = 0; i < 16; i++) o[i] = a[i] - b[i];
}
void Mul(Gf o, const Gf a, const Gf b) {
  int64_t t[31] = {};
  for (int i = 0; i < 16; i++) {
    for (int j = 0; j < 16; j++) t[i + j] += a[i] * b[j];
  }
  for (int i = 0; i < 15; i++) t[i] += 38 * t[i + 16];
  for (int i = 0; i < 16; i++) o[i] = t[i];
  Carry(o);
  Carry(o);
}
void Sq(Gf o, const Gf a) { Mul(o, a, a); }

void Invert(Gf o, const Gf in) {
  Gf c;
  for (int i = 0; i < 16; i++) c[i] = in[i];
  for (int a = 253; a >= 0; a--) {
    Sq(c, c);
    if (a != 2 && a != 4) Mul(c, c, in);
  }
  for (int i = 0; i < 16; i++) o[i] = c[i];
}

}  // namespace

Raw32 X25519Base(const Raw32& priv) {
  uint8_t z[32];
  for (int i = 0; i < 32; i++) z[i] = priv[i];
  z[31] = static_cast<uint8_t>((z[31] & 127) | 64);
  z[0] &= 248;
  const Gf k121665 = {0xDB41, 1};
  Gf x = {9}, a = {1}, b = {9}, c = {}, d = {1}, e, f;
  for (int i = 254; i >= 0; i--) {
    const int r = (z[i >> 3] >> (i & 7)) & 1;
    Select(a, b, r);
    Select(c, d, r);
    Add(e, a, c);
    Sub(a, a, c);
    Add(c, b, d);
    Sub(b, b, d);
    Sq(d, e);
    Sq(f, a);
    Mul(a, c, a);
    Mul(c, b, e);
    Add(e, a, c);
    Sub(a, a, c);
    Sq(b, a);
    Sub(c, d, f);
    Mul(a, c, k121665);
    Add(a, a, d);
    Mul(c, c, a);
    Mul(a, d, f);
    Mul(d, b, x);
    Sq(b, e);
    Select(a, b, r);
    Select(c, d, r);
  }
  Invert(c, c);
  Mul(a, a, c);
  Raw32 out;
  Pack(out.data(), a);
  return out;
}

}  // namespace key_internal

std::string NodePublic::MarshalBinary() const {
  std::string b = "np";
  b.append(reinterpret_cast<const char*>(k_.data()), k_.size());
  return b;
}

std::expected<NodePublic, Error> NodePublic::UnmarshalBinary(std::string_view b) {
  if (b.size() != 34) return std::unexpected(Errorf("incorrect len for NodePublic (%d != %d)", b.size(), 34));
  if (!b.starts_with("np")) return std::unexpected(Errorf("missing/incorrect type prefix %s", "np"));
  Raw32 k;
  for (size_t i = 0; i < 32; i++) k[i] = static_cast<uint8_t>(b[2 + i]);
  return FromRaw32(k);
}

std::string DiscoPublic::ShortString() const {
  if (IsZero()) return "";
  std::string s = "d:";
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 8; i++) {
    s.push_back(kHex[k_[i] >> 4]);
    s.push_back(kHex[k_[i] & 15]);
  }
  return s;
}

}  // namespace wy::types::key
