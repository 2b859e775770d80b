#include "version/version.h"

#include <gtest/gtest.h>

namespace wy::version {
namespace {

BuildInfo info(bool haveRecord, bool fixed, bool dirty, const char* mainPath = "wyrelink/cmd/wyrelink-gui") {
  return BuildInfo{.release = "1.2.3",
                   .haveRecord = haveRecord,
                   .fixed = fixed,
                   .count = "45",
                   .revision = "0123456789abcdef0123",
                   .commitDate = "20261215",
                   .dirty = dirty,
                   .tag = "g",
                   .mainPath = mainPath};
}

TEST(VersionTest, Texts) {
  struct Case {
    BuildInfo b;
    std::string shortText, longText;
  } cases[] = {
      {info(true, true, false), "1.2.3-45", "1.2.3-45-g012345678"},
      {info(true, true, true), "1.2.3-45", "1.2.3-45-g012345678"},
      {info(true, false, false), "1.2.3-dev20261215", "1.2.3-dev20261215-g012345678"},
      {info(true, false, true), "1.2.3-dev20261215", "1.2.3-dev20261215-g012345678-dirty"},
      {info(false, true, false), "1.2.3-ERR-BuildInfo", "1.2.3-ERR-BuildInfo"},
  };
  for (const auto& c : cases) {
    Texts t = textsFor(c.b);
    EXPECT_EQ(t.shortText, c.shortText);
    EXPECT_EQ(t.longText, c.longText);
  }
  EXPECT_FALSE(Long().empty());
  EXPECT_TRUE(Long().starts_with(Short()));
}

TEST(VersionTest, CmdName) {
  std::string gui = R"(C:\Program Files\Wyrelink\Wyrelink-GUI.EXE)";
  std::string other = "/usr/bin/Other.exe";
  struct Case {
    BuildInfo b;
    const std::string* exe;
    std::string want;
  } cases[] = {
      {info(true, true, false), &other, "wyrelink-gui"},
      {info(true, true, false, "x/cmd/wgui"), &gui, "wyrelink-gui"},
      {info(true, true, false, "x/cmd/wgui"), &other, "wgui"},
      {info(false, true, false), &gui, "wyrelink-gui"},
      {info(false, true, false), &other, "other"},
      {info(false, true, false), nullptr, "cmd"},
  };
  for (const auto& c : cases) EXPECT_EQ(cmdNameFor(c.b, c.exe), c.want) << c.b.mainPath;
}

TEST(VersionTest, IsWindowsGUIPath) {
  EXPECT_TRUE(isWindowsGUIPath(R"(C:\a b\WYRELINK-GUI.exe)"));
  EXPECT_TRUE(isWindowsGUIPath("/opt/wyrelink/wyrelink-gui"));
  EXPECT_FALSE(isWindowsGUIPath("/opt/wyrelink/wyrelink-gui-test"));
  EXPECT_FALSE(isWindowsGUIPath("version_test.exe"));
  EXPECT_FALSE(IsWindowsGUI()) << "a test binary is not the GUI";
}

}  // namespace
}  // namespace wy::version
