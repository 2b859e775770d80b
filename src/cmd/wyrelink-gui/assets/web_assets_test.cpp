#include "cmd/wyrelink-gui/assets/web_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace wy::gui::assets {
namespace {

struct Asset {
  const char* file;
  std::string_view text;
  const Fingerprint& print;
};

const Asset kAssets[] = {
    {"loader.html", kLoaderHTML, kLoaderHTMLPrint},
    {"app.css", kAppCSS, kAppCSSPrint},
    {"app.js", kAppJS, kAppJSPrint},
};

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

TEST(WebAssetsTest, EmbeddedTextsMatchTheFilesTheyWereMadeFrom) {
  for (const Asset& a : kAssets) {
    SCOPED_TRACE(a.file);
    EXPECT_GT(a.text.size(), 1000u);
    EXPECT_EQ(a.text.size(), a.print.size);
    EXPECT_EQ(fnv1a(a.text), a.print.fnv1a);
  }
}

// The built files in build/<preset>/web/. Under Wine a Unix path is reached
// through drive Z:, which maps the root; where even that is missing the size
// and hash check above still holds the embedding to the file.
TEST(WebAssetsTest, EmbeddedTextsEqualTheBuiltFilesByteForByte) {
  for (const Asset& a : kAssets) {
    SCOPED_TRACE(a.file);
    std::string path = std::string(WY_WEB_OUT_DIR) + "/" + a.file;
#ifdef _WIN32
    path = "Z:" + path;
#endif
    std::ifstream in(path, std::ios::binary);
#ifdef _WIN32
    if (!in) GTEST_SKIP() << "cannot read " << path << " here";
#endif
    ASSERT_TRUE(in) << path;
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(file == a.text) << "sizes " << file.size() << " and " << a.text.size();
  }
}

TEST(WebAssetsTest, EachConstantHoldsItsOwnText) {
  EXPECT_NE(kLoaderHTML.find("<meta charset=\"utf-8\">"), std::string_view::npos);
  EXPECT_NE(kLoaderHTML.find("appLoadUI"), std::string_view::npos);
  EXPECT_NE(kLoaderHTML.find("\xe6\xad\xa3"), std::string_view::npos);  // the first letter, UTF-8
  EXPECT_NE(kAppCSS.find(".wy-root"), std::string_view::npos);
  EXPECT_NE(kAppJS.find("notificationCallback"), std::string_view::npos);
  EXPECT_EQ(kAppJS.find('\0'), std::string_view::npos);
}

}  // namespace
}  // namespace wy::gui::assets
