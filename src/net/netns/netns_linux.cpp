// Linux: default routes from /proc/net/route and /proc/net/ipv6_route, the
// adapters from /sys/class/net, the binding by SO_BINDTODEVICE.

#include <errno.h>
#include <net/if.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "base/os.h"
#include "net/netns/netns.h"

namespace wy::net::netns {
namespace {

constexpr unsigned kArphrdLoopback = 772;
constexpr unsigned kArphrdNone = 65534;  // tun devices
constexpr unsigned long kIffUp = 0x1, kIffRunning = 0x40;
// Our tunnel device's name on Linux; it stands for the tunnel adapter of Windows.
constexpr std::string_view kTunnelDevicePrefix = "wyrelink";

std::string readTrimmed(const std::string& path) {
  auto s = ReadFile(path);
  if (!s) return {};
  while (!s->empty() && (s->back() == '\n' || s->back() == ' ')) s->pop_back();
  return *s;
}

// The kernel's interfaces in the terms of IP Helper's adapters.
std::vector<Adapter> adapters() {
  std::vector<Adapter> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    const std::string name = e.path().filename().string();
    const std::string dir = e.path().string();
    Adapter a;
    a.name = name;
    a.description = name;
    a.index = static_cast<uint32_t>(std::strtoul(readTrimmed(dir + "/ifindex").c_str(), nullptr, 10));
    const unsigned long type = std::strtoul(readTrimmed(dir + "/type").c_str(), nullptr, 10);
    a.type = type == kArphrdLoopback ? kIfTypeSoftwareLoopback : type == kArphrdNone ? kIfTypePropVirtual : 6;
    if (a.type == kIfTypePropVirtual && name.starts_with(kTunnelDevicePrefix))
      a.description = "Wyrelink Tunnel";
    const std::string oper = readTrimmed(dir + "/operstate");
    const unsigned long flags = std::strtoul(readTrimmed(dir + "/flags").c_str(), nullptr, 16);
    // tun devices and some drivers report "unknown" while carrying traffic.
    const bool up =
        oper == "up" || (oper == "unknown" && (flags & (kIffUp | kIffRunning)) == (kIffUp | kIffRunning));
    a.operStatus = up ? kIfOperStatusUp : 2;
    a.flags = kAdapterIPv4Enabled;
    if (readTrimmed("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6") == "0")
      a.flags |= kAdapterIPv6Enabled;
    out.push_back(std::move(a));
  }
  return out;
}

class linuxBinder final : public Binder {
 public:
  explicit linuxBinder(types::logger::Logf logf) : logf_(std::move(logf)) {}

  Error Bind(Family f, RawSocket s) override {
    const std::vector<Adapter> all = adapters();
    auto table = ReadFile(f == Family::kIPv4 ? "/proc/net/route" : "/proc/net/ipv6_route");
    if (!table) return {};  // no routing table for the family: nothing to bind to
    auto routes = detail::parseProcRoutes(f, *table, [&](std::string_view dev) -> uint32_t {
      for (const Adapter& a : all) {
        if (a.name == dev) return a.index;
      }
      return 0;
    });
    auto ifc = DefaultRouteInterface(all, f, routes);
    if (!ifc) return {};
    const int fd = static_cast<int>(s);
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifc->name.c_str(),
                     static_cast<socklen_t>(ifc->name.size())) == 0)
      return {};
    if (errno == EPERM) {
      // Binding needs CAP_NET_RAW, which ordinary users lack: the socket
      // keeps the kernel's own route choice.
      if (!warned_.exchange(true))
        logf_("netns: not binding sockets to %s: SO_BINDTODEVICE needs CAP_NET_RAW", ifc->name);
      return {};
    }
    return Errorf("setsockopt(SO_BINDTODEVICE, %q): %w", ifc->name, LastSysError());
  }

 private:
  const types::logger::Logf logf_;
  std::atomic<bool> warned_{false};
};

}  // namespace

std::shared_ptr<Binder> SystemBinder(types::logger::Logf logf) {
  return std::make_shared<linuxBinder>(std::move(logf));
}

}  // namespace wy::net::netns
