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

// The openers would run programs and open files and shares too: only web
// addresses with a host get to them.
TEST(DesktopTest, OnlyWebAddressesAreOpened) {
  for (const char* ok : {"https://login.example.test/a/b?c=1", "http://127.0.0.1:8080/",
                         "HTTPS://Example.test", "https://x/a b"})
    EXPECT_FALSE(CheckLink(ok)) << ok;
  for (const char* bad :
       {"", "file:///C:/Windows/System32/calc.exe", "C:\\Windows\\System32\\calc.exe",
        "\\\\server\\share\\run.exe", "javascript:alert(1)", "mailto:x@example.test", "https://",
        "https:///path", "http:\\\\server\\share", "https://x/\nnext", "ms-settings:network", "  https://x/"})
    EXPECT_TRUE(CheckLink(bad)) << bad;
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
