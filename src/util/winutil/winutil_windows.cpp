#include <windows.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "base/os.h"
#include "base/win_strings.h"
#include "util/winutil/winutil.h"

namespace wy::util::winutil {
namespace {

// Reads one token information class: first asks for its size.
std::expected<std::vector<BYTE>, Error> tokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS cls) {
  DWORD size = 0;
  GetTokenInformation(token, cls, nullptr, 0, &size);
  if (size == 0) return std::unexpected(LastSysError());
  std::vector<BYTE> buf(size);
  if (!GetTokenInformation(token, cls, buf.data(), size, &size)) return std::unexpected(LastSysError());
  return buf;
}

std::expected<std::string, Error> sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return std::unexpected(LastSysError());
  std::string out = WideToUtf8(text);
  LocalFree(text);
  return out;
}

}  // namespace

std::expected<UserSIDs, Error> GetCurrentUserSIDs() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unexpected(LastSysError());
  std::unique_ptr<void, decltype(&CloseHandle)> closer(token, &CloseHandle);
  auto user = tokenInfo(token, TokenUser);
  if (!user) return std::unexpected(user.error());
  auto group = tokenInfo(token, TokenPrimaryGroup);
  if (!group) return std::unexpected(group.error());
  auto u = sidText(reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid);
  if (!u) return std::unexpected(u.error());
  auto g = sidText(reinterpret_cast<TOKEN_PRIMARY_GROUP*>(group->data())->PrimaryGroup);
  if (!g) return std::unexpected(g.error());
  return UserSIDs{*u, *g};
}

}  // namespace wy::util::winutil
