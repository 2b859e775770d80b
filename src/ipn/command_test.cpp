#include "ipn/command.h"

#include <gtest/gtest.h>

namespace wy::ipn {
namespace {

TEST(CommandTest, StartLoginInteractiveHasAllTenKeys) {
  Command c;
  c.Version = "1.2.3";
  c.StartLoginInteractive.emplace();
  EXPECT_EQ(
      EncodeCommand(c),
      R"({"Version":"1.2.3","AllowVersionSkew":false,"Quit":null,"Start":null,"StartLoginInteractive":{},)"
      R"("Login":null,"Logout":null,"SetPrefs":null,"RequestEngineStatus":null,"RequestStatus":null})");
}

TEST(CommandTest, StartCarriesOptionsAndRoundTrips) {
  Command c;
  c.Version = "v<1>";
  Options o;
  o.Prefs = DecodeDefaultPrefs();
  o.Prefs->WantRunning = true;
  c.Start = StartArgs{o};
  const std::string b = EncodeCommand(c);
  EXPECT_NE(b.find(R"("Version":"v\u003c1\u003e")"), std::string::npos) << b;
  EXPECT_NE(b.find(R"("Start":{"Opts":{"FrontendLogID":"","StateKey":"","Prefs":{"ControlURL":"",)"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find(R"("Config":null},"UpdatePrefs":null,"AuthKey":""}},"StartLoginInteractive":null)"),
            std::string::npos)
      << b;

  auto back = DecodeCommand(b);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Version, "v<1>");
  ASSERT_TRUE(back->Start && back->Start->Opts.Prefs);
  EXPECT_TRUE(back->Start->Opts.Prefs->Equals(*o.Prefs));
  EXPECT_FALSE(back->Start->Opts.UpdatePrefs);
  EXPECT_FALSE(back->StartLoginInteractive);
  EXPECT_EQ(EncodeCommand(*back), b);
}

TEST(CommandTest, SetPrefsAndLogin) {
  Command c;
  c.SetPrefs = SetPrefsArgs{DecodeDefaultPrefs()};
  c.Login.emplace().AccessToken = "tok";
  const std::string b = EncodeCommand(c);
  EXPECT_NE(b.find(R"("Login":{"access_token":"tok","expiry":"0001-01-01T00:00:00Z"})"), std::string::npos)
      << b;
  EXPECT_NE(b.find(R"("SetPrefs":{"New":{"ControlURL":"")"), std::string::npos) << b;
  auto back = DecodeCommand(b);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(EncodeCommand(*back), b);
  EXPECT_FALSE(DecodeCommand(R"({"Quit":[]})"));
}

}  // namespace
}  // namespace wy::ipn
