#include "cmd/wyrelink-gui/guiapp/loader.h"

#include <gtest/gtest.h>

namespace wy::gui {
namespace {

TEST(LoaderAddressTest, EscapesAsAPathSegment) {
  struct Case {
    std::string_view page, want;
  } cases[] = {
      {"", "data:text/html,"},
      {"aZ09-_.~$&+:=@", "data:text/html,aZ09-_.~$&+:=@"},
      {"<p a='b'>x y</p>", "data:text/html,%3Cp%20a=%27b%27%3Ex%20y%3C%2Fp%3E"},
      {"/;,?#%\n", "data:text/html,%2F%3B%2C%3F%23%25%0A"},
      {"组", "data:text/html,%E7%BB%84"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoaderAddress(c.page), c.want) << c.page;
}

}  // namespace
}  // namespace wy::gui
