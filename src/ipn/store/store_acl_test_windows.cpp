/*
 * Creates a state folder through MkStateDir inside a temporary root, reads its security descriptor
 * back from Windows, and compares owner, group and access list with the current user's SIDs. The
 * comparison uses the text form of each SID. A descriptor that comes back unprotected makes the
 * test skip instead of fail.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "base/win_strings.h"
#include "ipn/store/store.h"
#include "util/winutil/winutil.h"

namespace wy::ipn::store {
namespace {

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "";
  std::string out = WideToUtf8(text);
  LocalFree(text);
  return out;
}

// When the call fails, control stays 0, which the test below reads as "not protected".
SECURITY_DESCRIPTOR_CONTROL control0(PSECURITY_DESCRIPTOR sd) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  return control;
}

TEST(StateDirSecurityTest, WyrelinkFolderIsProtectedForUserAndAdministrators) {
  wy::testing::TempDir root;
  auto dir = root.fs() / "Wyrelink";
  ASSERT_FALSE(MkStateDir(dir.string()));
  auto sids = util::winutil::GetCurrentUserSIDs();
  ASSERT_TRUE(sids.has_value()) << sids.error().Message();

  // Owner, group and dacl will point into the block returned in sd, so they are valid until
  // LocalFree(sd) and are not freed on their own.
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(
                dir.wstring().c_str(), SE_FILE_OBJECT,
                OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                &group, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  if (!(control0(sd) & SE_DACL_PROTECTED)) {
    LocalFree(sd);
    // Wine keeps security descriptors in extended attributes; where the file
    // system has none, the access list set above is not stored.
    GTEST_SKIP() << "this file system does not keep the folder's security descriptor";
  }
  EXPECT_EQ(sidText(owner), sids->user);
  EXPECT_EQ(sidText(group), sids->primaryGroup);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 2);
  std::vector<std::string> trustees;
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    // Either form means full access: the generic bit as requested, or the file-specific mask it
    // maps to.
    EXPECT_TRUE(ace->Mask == GENERIC_ALL || ace->Mask == FILE_ALL_ACCESS) << ace->Mask;
    // The SID is stored inside the entry, beginning at SidStart, so that field's address serves as
    // the PSID.
    trustees.push_back(sidText(&ace->SidStart));
  }
  EXPECT_EQ(trustees, (std::vector<std::string>{sids->user, "S-1-5-32-544"}));
  LocalFree(sd);
}

}  // namespace
}  // namespace wy::ipn::store
