#include "hostinfo/hostinfo.h"

#include <gtest/gtest.h>

#include <regex>

namespace wy::hostinfo {
namespace {

TEST(HostinfoTest, OSVersionHasTheSystemsForm) {
  const std::string& v = GetOSVersion();
  // Windows: three numbers, four on Windows 10 and 11 when UBR is readable
  // (Wine's default prefix has none). Linux: a kernel release such as 6.1.0-18-amd64.
  EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d+(\.\d+)+([-+.~\w]*)?)"))) << v;
  EXPECT_EQ(&v, &GetOSVersion()) << "computed once";
}

}  // namespace
}  // namespace wy::hostinfo
