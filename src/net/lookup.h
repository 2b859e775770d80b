#pragma once

// The platform's own name resolver (getaddrinfo, GetAddrInfoW): the addresses
// of a host, with the end of a context honoured even though the system call
// itself cannot be interrupted.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace wy::net {

// Every address of host, as IP texts in the resolver's order, duplicates
// dropped. A literal comes back as itself. The call returns when ctx ends
// (its error) even if the system resolver is still busy; that query then
// finishes on a worker of its own and its answer is dropped.
std::expected<std::vector<std::string>, Error> LookupHost(const Context& ctx, std::string_view host);

namespace detail {
// The IP literals a dial connects to for host: a literal itself, else what
// the name resolves to, looked up so that the end of ctx or the deadline
// ends the wait.
std::expected<std::vector<std::string>, Error> dialAddrs(const Context& ctx, const std::string& host,
                                                         std::chrono::steady_clock::time_point deadline);
// Per platform: the blocking query. Errors read "lookup <host>: <reason>".
std::expected<std::vector<std::string>, Error> LookupHostBlocking(const std::string& host);
}  // namespace detail

}  // namespace wy::net
