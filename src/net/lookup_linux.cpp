#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/fmt.h"
#include "base/os.h"
#include "net/lookup.h"

namespace wy::net::detail {

std::expected<std::vector<std::string>, Error> LookupHostBlocking(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
    const std::string why = rc == EAI_SYSTEM   ? LastSysError().Message()
                            : rc == EAI_NONAME ? std::string("no such host")
                                               : std::string(::gai_strerror(rc));
    return std::unexpected(Errorf("lookup %s: %s", host, why));
  }
  std::vector<std::string> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = "";
    if (ai->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (ai->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    out.emplace_back(buf);
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace wy::net::detail
