#include "base/error.h"

#include <gtest/gtest.h>

namespace wy {
namespace {

struct DeniedImpl : Error::Impl {
  using Impl::Impl;
};

TEST(ErrorTest, NoErrorIsFalseAndEmpty) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Message(), "");
  EXPECT_TRUE(Is(e, Error{}));
}

TEST(ErrorTest, IsFindsWrappedSentinelAndAsFindsPayload) {
  Error inner(std::make_shared<DeniedImpl>("denied"));
  Error outer = Error::Wrap("reading: EOF", Error::Wrap("EOF", ErrEOF));
  EXPECT_TRUE(Is(outer, ErrEOF));
  EXPECT_FALSE(Is(outer, ErrUnexpectedEOF));
  EXPECT_FALSE(Is(Error::New("EOF"), ErrEOF)) << "identity, not text";
  Error wrapped = Error::Wrap("op: denied", inner);
  ASSERT_NE(As<DeniedImpl>(wrapped), nullptr);
  EXPECT_EQ(As<DeniedImpl>(wrapped)->msg, "denied");
  EXPECT_EQ(As<DeniedImpl>(outer), nullptr);
}

}  // namespace
}  // namespace wy
