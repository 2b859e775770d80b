/*
 * Creates, parses and prints the two 32-byte log identities. A PrivateID comes from random bytes
 * or from hex text, and PublicID::Of derives the public one by hashing its raw bytes, not its
 * text. Both parsers go through hexDigit, which takes either letter case, and both printers
 * through hexText.
 */
#include "logtail/id.h"

#include <algorithm>
#include <random>

#include "base/fmt.h"
#include "base/sha256.h"
#include "types/key/key.h"

namespace wy::logtail {

namespace {

std::string hexText(const std::array<uint8_t, 32>& b) {
  std::string out;
  types::key::key_internal::AppendHex(out, "", b);
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<PrivateID, Error> PrivateID::New() {
  PrivateID id;
  try {
    std::random_device rd;  // the system's cryptographic source
    for (size_t i = 0; i < id.b_.size(); i += 4) {
      // Eight draws of four bytes fill the array, lowest byte first: 0x11223344 is stored as 44 33
      // 22 11.
      const uint32_t r = rd();
      for (size_t j = 0; j < 4; j++) id.b_[i + j] = static_cast<uint8_t>(r >> (8 * j));
    }
  } catch (const std::exception& e) {
    return std::unexpected(Errorf("logtail.NewPrivateID: %s", e.what()));
  }
  // Clears the low three bits of the first byte; in the last byte it clears the top bit and sets
  // the one below. A last byte of 0x00 becomes 0x40, so a new id is never all zero.
  id.b_[0] &= 248;
  id.b_[31] = (id.b_[31] & 127) | 64;
  return id;
}

std::expected<PrivateID, Error> PrivateID::FromText(std::string_view text) {
  auto fail = [](const Error& e) {
    return std::unexpected(Errorf("logtail.PrivateID.UnmarshalText: %v", e));
  };
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigit(text[i]);
    if (hi < 0)
      return fail(Errorf("encoding/hex: invalid byte: U+%04X", static_cast<unsigned char>(text[i])));
    // Checked after the first digit of the pair: "abc" fails here for its length, but "abx" fails
    // above for the invalid x.
    if (i + 1 == text.size()) return fail(Error::New("encoding/hex: odd length hex string"));
    const int lo = hexDigit(text[i + 1]);
    if (lo < 0)
      return fail(Errorf("encoding/hex: invalid byte: U+%04X", static_cast<unsigned char>(text[i + 1])));
    bytes += static_cast<char>(hi * 16 + lo);
  }
  if (bytes.size() != 32) {
    return std::unexpected(Errorf("logtail.PrivateID.UnmarshalText: invalid hex length: %d", bytes.size()));
  }
  // The bytes are taken as they stand, without the clamping New applies, so any stored id reads
  // back unchanged.
  PrivateID id;
  std::copy(bytes.begin(), bytes.end(), id.b_.begin());
  return id;
}

std::string PrivateID::String() const { return hexText(b_); }

bool PrivateID::IsZero() const {
  return std::all_of(b_.begin(), b_.end(), [](uint8_t v) { return v == 0; });
}

PublicID PublicID::Of(const PrivateID& id) {
  PublicID p;
  p.b_ = Sha256(std::string_view(reinterpret_cast<const char*>(id.Bytes().data()), id.Bytes().size()));
  return p;
}

std::expected<PublicID, Error> PublicID::FromText(std::string_view text) {
  // Checked first, because the loop below indexes 64 characters without further bounds checks.
  if (text.size() != 64) {
    return std::unexpected(Errorf("logtail.PublicID.UnmarshalText: invalid hex length: %d", text.size()));
  }
  PublicID p;
  for (size_t i = 0; i < 32; i++) {
    const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(Error::New("invalid hex character"));
    p.b_[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return p;
}

std::string PublicID::String() const { return hexText(b_); }

bool PublicID::IsZero() const {
  return std::all_of(b_.begin(), b_.end(), [](uint8_t v) { return v == 0; });
}

uint64_t PublicID::Prefix64() const {
  uint64_t v = 0;
  // The shift binds before the or, so b_[0] ends up on top: bytes 01 02 03 04 05 06 07 08 give
  // 0x0102030405060708.
  for (int i = 0; i < 8; i++) v = v << 8 | b_[i];
  return v;
}

}  // namespace wy::logtail
