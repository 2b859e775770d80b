#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/fmt.h"
#include "base/win_strings.h"
#include "paths/paths.h"
#include "util/osshare/osshare.h"

namespace wy::util::osshare {
namespace {

// A default or named string value under HKEY_CLASSES_ROOT, or nothing.
std::optional<std::string> value(const wchar_t* key, const wchar_t* name) {
  wchar_t buf[4096];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return WideToUtf8(buf);
}

bool keyExists(const wchar_t* key) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// One test: the steps share the one shell entry of the machine.
TEST(OsshareTest, AddCheckRemove) {
  std::vector<std::string> log;
  types::logger::Logf logf(types::logger::Logf::Fn(
      [&](std::string_view f, std::span<const FmtArg> a) { log.push_back(Vsprintf(f, a)); }));

  auto exe = paths::Executable();
  ASSERT_TRUE(exe) << exe.error().Message();
  std::string gui = exe->substr(0, exe->find_last_of("\\/")) + "\\wyrelink-gui.exe";

  SetFileSharingEnabled(true, logf);
  EXPECT_EQ(log, std::vector<std::string>{});
  EXPECT_EQ(value(LR"(*\shell\wyrelink)", nullptr), "Send with Wyrelink...");
  EXPECT_EQ(value(LR"(*\shell\wyrelink)", L"Icon"), gui + ",0");
  EXPECT_EQ(value(LR"(*\shell\wyrelink\command)", nullptr), "\"" + gui + "\" /push \"%1\"");

  SetFileSharingEnabled(true, logf);  // again: the same values, no complaint
  EXPECT_EQ(log, std::vector<std::string>{});

  SetFileSharingEnabled(false, logf);
  EXPECT_FALSE(keyExists(LR"(*\shell\wyrelink\command)"));
  EXPECT_FALSE(keyExists(LR"(*\shell\wyrelink)"));
  EXPECT_TRUE(keyExists(LR"(*\shell)")) << "only our entry goes";
  SetFileSharingEnabled(false, logf);
  EXPECT_EQ(log, std::vector<std::string>{}) << "a second removal is silent";

  // A subkey the removal does not know keeps "*\shell\wyrelink" from going:
  // reported once, with the direction, and nothing else is touched.
  log.clear();
  SetFileSharingEnabled(true, logf);
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, LR"(*\shell\wyrelink\extra)", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  SetFileSharingEnabled(false, logf);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("SetFileSharingEnabled(false) error: registry.DeleteKey error: ")) << log[0];
  EXPECT_TRUE(log[0].ends_with("\n"));
  EXPECT_FALSE(keyExists(LR"(*\shell\wyrelink\command)"));
  RegDeleteKeyW(HKEY_CLASSES_ROOT, LR"(*\shell\wyrelink\extra)");
  log.clear();
  SetFileSharingEnabled(false, logf);
  EXPECT_EQ(log, std::vector<std::string>{});
  EXPECT_FALSE(keyExists(LR"(*\shell\wyrelink)"));
}

}  // namespace
}  // namespace wy::util::osshare
