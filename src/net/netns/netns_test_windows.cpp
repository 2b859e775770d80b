/*
 * Binds unconnected sockets of both families through the real binder and reads the IPv4 option
 * back, with expectations that depend on whether underWine() finds Wine.
 */
#include <winsock2.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "net/netns/netns.h"

namespace wy::net::netns {
namespace {

// Wine implements IP_UNICAST_IF, but neither IPV6_UNICAST_IF nor the IPv6
// adapter list (GetAdaptersAddresses(AF_INET6) fails with 9852).
bool underWine() {
  // ntdll is loaded in every Windows process, and GetModuleHandleW takes no reference, so nothing
  // needs freeing. Only Wine exports this function.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(SystemBinderWindowsTest, SetsUnicastInterfaceOptions) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  auto b = SystemBinder({});

  SOCKET s4 = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s4, INVALID_SOCKET);
  Error err = b->Bind(Family::kIPv4, static_cast<RawSocket>(s4));
  EXPECT_FALSE(err) << err.Message();
  DWORD index = 0;
  int len = sizeof index;
  if (getsockopt(s4, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<char*>(&index), &len) == 0 && underWine()) {
    EXPECT_NE(ntohl(index), 0u) << "Wine's adapter list has an IPv4 default route";
    // An index of 2 stored in host order would come out of ntohl as 0x02000000, far above this
    // bound.
    EXPECT_LT(ntohl(index), 0x10000u) << "the index goes in network byte order";
  }
  closesocket(s4);

  SOCKET s6 = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s6 != INVALID_SOCKET) {
    err = b->Bind(Family::kIPv6, static_cast<RawSocket>(s6));
    if (underWine()) {
      // Asserts the failure on purpose, so that a Wine with IPv6 support makes this branch stand
      // out.
      ASSERT_TRUE(err) << "Wine started to support IPv6 binding";
      EXPECT_TRUE(err.Message().starts_with("setsockopt(IPV6_UNICAST_IF): ") ||
                  err.Message().starts_with("GetAdaptersAddresses: "))
          << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    closesocket(s6);
  }
  WSACleanup();
}

}  // namespace
}  // namespace wy::net::netns
