#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/fmt.h"
#include "base/os.h"
#include "base/win_strings.h"
#include "net/lookup.h"

namespace wy::net::detail {

std::expected<std::vector<std::string>, Error> LookupHostBlocking(const std::string& host) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* list = nullptr;
  const std::wstring whost = Utf8ToWide(host);
  if (int rc = GetAddrInfoW(whost.c_str(), nullptr, &hints, &list); rc != 0) {
    if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA)
      return std::unexpected(Errorf("lookup %s: no such host", host));
    return std::unexpected(Errorf("lookup %s: %v", host, SysError(rc)));
  }
  std::vector<std::string> out;
  for (ADDRINFOW* ai = list; ai; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = "";
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    out.emplace_back(buf);
  }
  FreeAddrInfoW(list);
  return out;
}

}  // namespace wy::net::detail
