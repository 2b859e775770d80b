#pragma once

// A log identity: the secret PrivateID that uploads carry, and the PublicID,
// its SHA-256, that users and support quote. Both read and write as 64
// lower-case hexadecimal digits.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::logtail {

class PrivateID {
 public:
  PrivateID() = default;
  // 32 random bytes from the system's cryptographic source, clamped.
  static std::expected<PrivateID, Error> New();
  static std::expected<PrivateID, Error> FromText(std::string_view text);
  std::string String() const;
  bool IsZero() const;
  const std::array<uint8_t, 32>& Bytes() const { return b_; }
  bool operator==(const PrivateID&) const = default;

 private:
  std::array<uint8_t, 32> b_{};
};

class PublicID {
 public:
  PublicID() = default;
  static PublicID Of(const PrivateID& id);
  static std::expected<PublicID, Error> FromText(std::string_view text);
  std::string String() const;
  bool IsZero() const;
  // The first 8 bytes, big-endian.
  uint64_t Prefix64() const;
  bool Less(const PublicID& o) const { return b_ < o.b_; }
  bool operator==(const PublicID&) const = default;

 private:
  std::array<uint8_t, 32> b_{};
};

}  // namespace wy::logtail
