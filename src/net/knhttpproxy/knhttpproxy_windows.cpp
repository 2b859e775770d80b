// The system proxy through WinHTTP's proxy auto-discovery.

#include <windows.h>
#include <winhttp.h>

#include "base/os.h"
#include "base/win_strings.h"
#include "hostinfo/hostinfo.h"
#include "net/knhttpproxy/knhttpproxy.h"

namespace wy::net::knhttpproxy {
namespace {

constexpr DWORD kAccessTypeAutomaticProxy = 4;  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, Windows 8.1 on
constexpr DWORD kAccessTypeDefaultProxy = 0;
constexpr DWORD kAutoDetectFlags =
    0x101;                            // WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_ALLOW_AUTOCONFIG
constexpr DWORD kAutoDetectDHCP = 1;  // WINHTTP_AUTO_DETECT_TYPE_DHCP

DWORD accessType() {
  static const DWORD t =
      VersionAtLeast(hostinfo::GetOSVersion(), "6.3") ? kAccessTypeAutomaticProxy : kAccessTypeDefaultProxy;
  return t;
}

Error queryError(DWORD code) {
  return Error(std::make_shared<SystemProxyError>(SysError(static_cast<long>(code)).Message(), code));
}

}  // namespace

SystemQuery SystemProxyQuery(types::logger::Logf logf) {
  return [logf](std::string_view url) -> std::expected<std::string, Error> {
    HINTERNET session =
        WinHttpOpen(L"Wyrelink", accessType(), WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
      const Error err = queryError(GetLastError());
      logf("winhttp: Open: %v", err);
      return std::unexpected(err);
    }
    WINHTTP_AUTOPROXY_OPTIONS opts{};
    opts.dwFlags = kAutoDetectFlags;
    opts.dwAutoDetectFlags = kAutoDetectDHCP;
    opts.lpszAutoConfigUrl = nullptr;
    opts.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring wurl = Utf8ToWide(url);
    const BOOL ok = WinHttpGetProxyForUrl(session, wurl.c_str(), &opts, &info);
    const DWORD code = ok ? 0 : GetLastError();
    std::string proxy;
    if (ok && info.lpszProxy) proxy = WideToUtf8(info.lpszProxy);
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    WinHttpCloseHandle(session);
    if (!ok) return std::unexpected(queryError(code));
    return proxy;
  };
}

}  // namespace wy::net::knhttpproxy
