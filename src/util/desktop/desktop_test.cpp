#include "util/desktop/desktop.h"

#include <gtest/gtest.h>

namespace wy::util::desktop {
namespace {

TEST(DesktopTest, OnlyYesAnswersTheQuestion) {
  struct Case {
    Answer answer;
    bool yes;
  } cases[] = {{Answer::kNo, false},
               {Answer::kCancel, false},
               {Answer::kFailed, false},
               {Answer::kOK, false},
               {Answer::kYes, true}};
  for (const auto& c : cases) EXPECT_EQ(AnsweredYes(c.answer), c.yes) << static_cast<int>(c.answer);
}

TEST(DesktopTest, AddressIsOneArgument) {
  auto argv = OpenCommand("https://example.test/a b?x=1&y=2");
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv.back(), "https://example.test/a b?x=1&y=2");
  EXPECT_EQ(
      CommandLine({R"(C:\Windows\system32\rundll32.exe)", "url.dll,FileProtocolHandler", "https://x/a b"}),
      R"(C:\Windows\system32\rundll32.exe url.dll,FileProtocolHandler "https://x/a b")");
}

}  // namespace
}  // namespace wy::util::desktop
