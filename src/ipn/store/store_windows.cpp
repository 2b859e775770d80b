/*
 * Restricts a state folder on Windows to the current user and the Administrators group. It turns
 * the user's SIDs from text to binary, builds an access list with two entries, and applies owner,
 * group and list in a single call. The first failure ends the work with an error, and memory
 * obtained so far is released by the smart pointers.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "base/fmt.h"
#include "base/os.h"
#include "base/win_strings.h"
#include "ipn/store/store.h"
#include "util/winutil/winutil.h"

namespace wy::ipn::store::detail {
namespace {

// The text-to-SID and access-list calls below allocate with LocalAlloc, so plain delete would be
// wrong for their results.
struct localFree {
  void operator()(void* p) const { LocalFree(p); }
};

}  // namespace

// Owner and group become the current user and its primary group; the access
// list is protected (nothing inherited from above) and grants full access to
// the user and to Administrators, inherited by files and subfolders.
Error secureStateDir(const std::string& dir) {
  auto sids = util::winutil::GetCurrentUserSIDs();
  if (!sids) return sids.error();
  PSID user = nullptr, group = nullptr;
  if (!ConvertStringSidToSidW(Utf8ToWide(sids->user).c_str(), &user)) return LastSysError();
  // Ownership is taken at once, so the early returns below don't leak the SID.
  std::unique_ptr<void, localFree> userFree(user);
  if (!ConvertStringSidToSidW(Utf8ToWide(sids->primaryGroup).c_str(), &group)) return LastSysError();
  std::unique_ptr<void, localFree> groupFree(group);

  BYTE adminsBuf[SECURITY_MAX_SID_SIZE];
  // Holds the buffer size on the way in and the SID's length on the way out.
  DWORD adminsSize = sizeof adminsBuf;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsBuf, &adminsSize))
    return LastSysError();

  EXPLICIT_ACCESS_W entries[2] = {};
  PSID trustees[2] = {user, adminsBuf};
  for (int i = 0; i < 2; i++) {
    entries[i].grfAccessPermissions = GENERIC_ALL;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = i == 0 ? TRUSTEE_IS_USER : TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries a SID pointer despite its string type, so both SIDs
    // must stay alive until the list is built.
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(trustees[i]);
  }
  PACL acl = nullptr;
  // No old list is passed in, so the result holds just these two entries. The error comes back as
  // the return value, not through GetLastError.
  if (DWORD rc = SetEntriesInAclW(2, entries, nullptr, &acl); rc != ERROR_SUCCESS) return SysError(rc);
  std::unique_ptr<void, localFree> aclFree(acl);

  std::wstring path = Utf8ToWide(dir);
  DWORD rc = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   user, group, acl, nullptr);
  if (rc != ERROR_SUCCESS) return Errorf("SetNamedSecurityInfo %s: %w", dir, SysError(rc));
  return {};
}

}  // namespace wy::ipn::store::detail
