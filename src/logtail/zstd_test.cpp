#include "logtail/zstd.h"

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame header reader
#include <zstd.h>

#include <string>

namespace wy::logtail {
namespace {

TEST(ZstdTest, FramesRoundTripWithAnEightKiBWindow) {
  auto enc = NewZstdEncoder();
  ASSERT_TRUE(enc.has_value()) << enc.error().Message();
  std::string batch;
  for (int i = 0; batch.size() < 300000; ++i)
    batch += "{\"text\": \"line " + std::to_string(i % 977) + "\"}\n,";
  for (std::string_view src : {std::string_view(batch), std::string_view("x"), std::string_view()}) {
    auto frame = (*enc)->EncodeAll(src);
    ASSERT_TRUE(frame.has_value()) << frame.error().Message();
    ZSTD_frameHeader h{};
    ASSERT_EQ(ZSTD_getFrameHeader(&h, frame->data(), frame->size()), 0u);
    EXPECT_LE(h.windowSize, 8192u);
    auto back = ZstdDecode(*frame, src.size());
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(*back, src);
  }
  EXPECT_FALSE((*enc)->Close());
  EXPECT_FALSE((*enc)->EncodeAll("after close").has_value());
}

TEST(ZstdTest, DecodeRejectsWrongSizesAndForeignBytes) {
  auto enc = NewZstdEncoder();
  ASSERT_TRUE(enc.has_value());
  auto frame = (*enc)->EncodeAll(std::string(1000, 'a'));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(ZstdDecode(*frame, 999).error().Message(), "zstd decode: frame holds 1000 bytes, not 999");
  EXPECT_EQ(ZstdDecode("[{\"text\": \"plain\"}]", 19).error().Message(),
            "zstd decode: not a Zstandard frame");
  EXPECT_FALSE(ZstdDecode(frame->substr(0, frame->size() - 3), 1000).has_value());
}

}  // namespace
}  // namespace wy::logtail
