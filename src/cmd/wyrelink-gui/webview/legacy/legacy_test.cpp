#include "cmd/wyrelink-gui/webview/legacy/legacy.h"

#include <gtest/gtest.h>

namespace wy::webview::legacy {
namespace {

TEST(LegacyWindowTest, DefaultsFillOnlyWhatIsMissing) {
  Settings d = WithDefaults({});
  EXPECT_EQ(d.Width, 640);
  EXPECT_EQ(d.Height, 480);
  EXPECT_EQ(d.Title, "WebView");
  Settings s;
  s.Title = "Wyrelink";
  s.Width = 620;
  Settings given = WithDefaults(s);
  EXPECT_EQ(given.Title, "Wyrelink");
  EXPECT_EQ(given.Width, 620);
  EXPECT_EQ(given.Height, 480);
}

TEST(LegacyWindowTest, DecodesDataAddresses) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"%3Cp%3Ehi%20there%3C/p%3E", "<p>hi there</p>"},
      {"100%", "100%"},               // a lone "%" at the end stays
      {"a%4", "a%4"},                 // one digit short
      {"%zz%20", "%zz "},             // not hexadecimal: the "%" is a character of the page
      {"%e4%B8%AD", "\xe4\xb8\xad"},  // either case; bytes, so UTF-8 comes through
      {"%00x", std::string_view("\0x", 2)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeDataHTML(c.in), c.want) << c.in;
}

TEST(LegacyWindowTest, ChoosesHowToLoadAnAddress) {
  PageLoad data = PageFor("data:text/html,%3Cb%3Ex%3C/b%3E");
  EXPECT_TRUE(data.write);
  EXPECT_EQ(data.text, "<b>x</b>");

  PageLoad other = PageFor("https://example.test/?q=%20");
  EXPECT_FALSE(other.write);
  EXPECT_EQ(other.text, "https://example.test/?q=%20");

  // No address: a minimal page in the engine's newest mode, with the element
  // the page's script mounts on.
  PageLoad blank = PageFor("");
  EXPECT_TRUE(blank.write);
  EXPECT_TRUE(blank.text.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(blank.text.find("X-UA-Compatible\" content=\"IE=edge\""), std::string::npos);
  EXPECT_NE(blank.text.find("<div id=\"app\"></div>"), std::string::npos);
}

TEST(LegacyWindowTest, AWrittenPageLivesInTheBlankDocument) {
  EXPECT_EQ(DocumentAddress("data:text/html,%3Cb%3Ex"), "about:blank");
  EXPECT_EQ(DocumentAddress(""), "about:blank");
  EXPECT_EQ(DocumentAddress("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/");
}

TEST(LegacyWindowTest, CentresByIntegerHalves) {
  EXPECT_EQ(Centred(1920, 1080, 656, 519), (Point{632, 280}));
  EXPECT_EQ(Centred(1281, 1025, 640, 480), (Point{320, 272}));
  // Larger than the desktop: the window hangs over both sides evenly.
  EXPECT_EQ(Centred(800, 600, 1001, 701), (Point{-100, -50}));
}

TEST(LegacyWindowTest, WrapsScriptsForEval) {
  EXPECT_EQ(EvalWrapper("a(1)"), "(function(){a(1)\n;})();");
  // A script ending in a line comment must not swallow the wrapper's end.
  EXPECT_EQ(EvalWrapper("a(1) // done"), "(function(){a(1) // done\n;})();");
}

}  // namespace
}  // namespace wy::webview::legacy
