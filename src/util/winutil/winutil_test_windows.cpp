#include <windows.h>

#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "base/win_strings.h"
#include "util/winutil/system_dll.h"
#include "util/winutil/winutil.h"

namespace wy::util::winutil {
namespace {

const std::wstring kBase = Utf8ToWide(kRegBase);

void setValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY k;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBase.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST(WinutilTest, RegistrySettings) {
  // Without the key: the defaults, and the open failure logged.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase.c_str());
  {
    testing::LogCapture log;
    EXPECT_EQ(GetRegString("LogTarget", "dflt"), "dflt");
    EXPECT_EQ(GetRegInteger("Some", 7), 7u);
    EXPECT_EQ(log.Count(R"(registry.OpenKey(SOFTWARE\Wyrelink GUI): )"), 2) << log.text();
  }

  const wchar_t str[] = L"https://log.example/a b ü";
  setValue(L"TestString", REG_SZ, str, sizeof str);
  const wchar_t expand[] = L"%TEMP%\\x";
  setValue(L"TestExpand", REG_EXPAND_SZ, expand, sizeof expand);
  DWORD dw = 0xFFFFFFFE;
  setValue(L"TestDword", REG_DWORD, &dw, sizeof dw);
  ULONGLONG qw = 0x123456789ULL;
  setValue(L"TestQword", REG_QWORD, &qw, sizeof qw);

  testing::LogCapture log;
  EXPECT_EQ(GetRegString("TestString", "d"), "https://log.example/a b ü");
  EXPECT_EQ(GetRegString("TestExpand", "d"), "%TEMP%\\x") << "read as stored, not expanded";
  EXPECT_EQ(GetRegString("Missing", "d"), "d");
  EXPECT_EQ(GetRegInteger("TestDword", 1), 0xFFFFFFFEu);
  EXPECT_EQ(GetRegInteger("TestQword", 1), 0x123456789u);
  EXPECT_EQ(GetRegInteger("Missing", 9), 9u);
  EXPECT_EQ(log.text(), "") << "missing values are silent";

  EXPECT_EQ(GetRegString("TestDword", "d"), "d");
  EXPECT_EQ(GetRegInteger("TestString", 3), 3u);
  EXPECT_EQ(log.Count("registry.GetStringValue(TestDword): unexpected key value type"), 1) << log.text();
  EXPECT_EQ(log.Count("registry.GetIntegerValue(TestString): unexpected key value type"), 1) << log.text();
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase.c_str());
}

TEST(WinutilTest, CurrentUserSIDs) {
  auto sids = GetCurrentUserSIDs();
  ASSERT_TRUE(sids) << sids.error().Message();
  EXPECT_TRUE(sids->user.starts_with("S-1-5-")) << sids->user;
  EXPECT_TRUE(sids->primaryGroup.starts_with("S-1-5-")) << sids->primaryGroup;
}

TEST(WinutilTest, SystemProcs) {
  // Bound from the system directory, the same function the import table has.
  auto p = FindSystemProc(L"kernel32.dll", "GetCurrentProcessId");
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(reinterpret_cast<decltype(&::GetCurrentProcessId)>(*p)(), GetCurrentProcessId());
  auto f = SystemProc<decltype(&::GetTickCount)>(L"kernel32.dll", "GetTickCount");
  EXPECT_EQ(f, reinterpret_cast<decltype(&::GetTickCount)>(reinterpret_cast<void*>(
                   GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount"))));

  auto missingFn = FindSystemProc(L"kernel32.dll", "NoSuchFunctionAtAll");
  ASSERT_FALSE(missingFn);
  EXPECT_TRUE(missingFn.error().Message().starts_with("find NoSuchFunctionAtAll in kernel32.dll: "))
      << missingFn.error().Message();
  auto missingDll = FindSystemProc(L"no-such-library.dll", "F");
  ASSERT_FALSE(missingDll);
  EXPECT_TRUE(missingDll.error().Message().starts_with("load ")) << missingDll.error().Message();
  EXPECT_NE(missingDll.error().Message().find("no-such-library.dll"), std::string::npos);
}

}  // namespace
}  // namespace wy::util::winutil
