// Windows: the default-route interface from IP Helper, the binding by
// IP_UNICAST_IF / IPV6_UNICAST_IF.

// Order matters: IP Helper's route types need the socket headers first.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>
// clang-format off
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <vector>

#include "base/os.h"
#include "base/win_strings.h"
#include "net/netns/netns.h"

namespace wy::net::netns {
namespace {

// Interface metrics come from the adapter list, not GetIpInterfaceEntry,
// which some Windows compatibility layers do not implement.
std::expected<std::vector<Adapter>, Error> adapters(Family f) {
  const ULONG family = f == Family::kIPv4 ? AF_INET : AF_INET6;
  // A first guess. When it is too small, the call writes the needed size here and the next pass
  // resizes. The list can grow in between, hence several tries; after the fourth the overflow is
  // returned as an error.
  ULONG size = 15000;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = GetAdaptersAddresses(family, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // No addresses of this family is not a failure: the empty list makes Bind set index 0.
  if (rc == ERROR_NO_DATA) return std::vector<Adapter>{};
  if (rc != NO_ERROR)
    return std::unexpected(Errorf("GetAdaptersAddresses: %w", SysError(static_cast<long>(rc))));
  std::vector<Adapter> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    Adapter x;
    // Index and metric exist once per family. The index must be the one that routes() reports for
    // the same family, or no route would find its adapter.
    x.index = f == Family::kIPv4 ? a->IfIndex : a->Ipv6IfIndex;
    x.type = a->IfType;
    x.description = a->Description ? WideToUtf8(a->Description) : std::string();
    x.flags = a->Flags;
    x.operStatus = static_cast<uint32_t>(a->OperStatus);
    x.metric = f == Family::kIPv4 ? a->Ipv4Metric : a->Ipv6Metric;
    x.name = a->AdapterName ? a->AdapterName : "";
    out.push_back(std::move(x));
  }
  return out;
}

// Returns routes of every prefix length; DefaultRouteInterface picks out those of length 0.
std::expected<std::vector<Route>, Error> routes(Family f) {
  MIB_IPFORWARD_TABLE2* table = nullptr;
  const DWORD rc = GetIpForwardTable2(f == Family::kIPv4 ? AF_INET : AF_INET6, &table);
  if (rc != NO_ERROR)
    return std::unexpected(Errorf("GetIpForwardTable2: %w", SysError(static_cast<long>(rc))));
  std::vector<Route> out;
  out.reserve(table->NumEntries);
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& r = table->Table[i];
    out.push_back({r.InterfaceIndex, r.DestinationPrefix.PrefixLength, r.Metric});
  }
  // The system allocated the table, so it is released here once the rows are copied.
  FreeMibTable(table);
  return out;
}

// Holds no state: adapters and routes are read again for each socket, so a changed default route
// applies from the next Bind on.
class windowsBinder final : public Binder {
 public:
  Error Bind(Family f, RawSocket s) override {
    auto as = adapters(f);
    // A failed query returns before the socket is touched.
    if (!as) return as.error();
    auto rs = routes(f);
    if (!rs) return rs.error();
    const auto ifc = DefaultRouteInterface(*as, f, *rs);
    const DWORD index = ifc ? ifc->index : 0;  // 0 lifts any binding
    int rc;
    if (f == Family::kIPv4) {
      const DWORD v = htonl(index);  // IPv4 takes the index in network byte order
      rc = setsockopt(static_cast<SOCKET>(s), IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&v),
                      sizeof v);
    } else {
      // IPv6 takes the index in host byte order, so it is passed as it is.
      rc = setsockopt(static_cast<SOCKET>(s), IPPROTO_IPV6, IPV6_UNICAST_IF,
                      reinterpret_cast<const char*>(&index), sizeof index);
    }
    if (rc == SOCKET_ERROR)
      return Errorf("setsockopt(%s): %w", f == Family::kIPv4 ? "IP_UNICAST_IF" : "IPV6_UNICAST_IF",
                    SysError(WSAGetLastError()));
    return {};
  }
};

}  // namespace

// The logger is not used here; failures reach the caller as Bind's result.
std::shared_ptr<Binder> SystemBinder(types::logger::Logf) { return std::make_shared<windowsBinder>(); }

}  // namespace wy::net::netns
