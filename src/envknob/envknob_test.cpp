#include "envknob/envknob.h"

#include <gtest/gtest.h>

#include "base/os.h"

namespace wy::envknob {
namespace {

TEST(EnvknobTest, ParseBool) {
  for (std::string_view v : {"", "0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(v), false) << v;
  }
  for (std::string_view v : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ParseBool(v), true) << v;
  }
  for (std::string_view v : {"yes", "tRUE", " 1", "2", "on"}) {
    EXPECT_EQ(ParseBool(v), std::nullopt) << v;
  }
}

TEST(EnvknobTest, BoolReadsTheEnvironment) {
  ASSERT_FALSE(Setenv("WY_TEST_KNOB", std::nullopt));
  EXPECT_FALSE(Bool("WY_TEST_KNOB"));
  ASSERT_FALSE(Setenv("WY_TEST_KNOB", "True"));
  EXPECT_TRUE(Bool("WY_TEST_KNOB"));
  EXPECT_EQ(String("WY_TEST_KNOB"), "True");
}

TEST(EnvknobDeathTest, InvalidValueEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_FALSE(Setenv("WY_TEST_KNOB", "yes"));
  EXPECT_EXIT(Bool("WY_TEST_KNOB"), testing::ExitedWithCode(1),
              "invalid boolean environment variable WY_TEST_KNOB value \"yes\"");
}

}  // namespace
}  // namespace wy::envknob
