/*
 * Checks Sha256 against known digests, compared as lower-case hex text.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace wy {
namespace {

// The high four bits come first: byte 0xba gives 'b' (11), then 'a' (10).
std::string hex(const std::array<uint8_t, 32>& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the last block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // A failure prints only the input's length, as one input is a million bytes: 15625 full blocks,
  // with the padding in a block of its own.
  for (const auto& c : cases) EXPECT_EQ(hex(Sha256(c.in)), c.want) << c.in.size();
}

}  // namespace
}  // namespace wy
