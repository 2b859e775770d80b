/*
 * Implements connections, listeners and dialing on Linux with BSD sockets. A dial connects a
 * descriptor and hands it to a tcpConn, which owns it from then on; Accept does the same with
 * descriptors from the kernel. Dial settles IP version, deadline and address list first, then
 * tries addresses one at a time through connectOne until one connects or dialOver ends the search.
 * Close only shuts a socket down and the destructor frees the descriptor, so an object must
 * outlive calls still running on it. Read, Write and Accept wrap system failures in OpError but
 * return ErrClosed and ErrEOF bare.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <atomic>
#include <chrono>

#include "base/fmt.h"
#include "base/os.h"
#include "net/conn.h"
#include "net/lookup.h"

namespace wy::net {
namespace {

std::string addrText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return Sprintf("%s:%d", buf, ntohs(a.sin_port));
}

std::string addrText(const sockaddr_storage& a) {
  if (a.ss_family != AF_INET6) return addrText(reinterpret_cast<const sockaddr_in&>(a));
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
  char buf[INET6_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET6, &a6.sin6_addr, buf, sizeof buf);
  return Sprintf("[%s]:%d", buf, ntohs(a6.sin6_port));
}

// Takes an IPv4 literal or exactly "localhost" and never asks a name server, so "::1" ends as no
// such host. The copy in h gives inet_pton the terminating zero that a string_view may lack.
std::expected<sockaddr_in, Error> resolve(std::string_view host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::string h = host == "localhost" ? "127.0.0.1" : std::string(host);
  if (::inet_pton(AF_INET, h.c_str(), &a.sin_addr) != 1) {
    return std::unexpected(Errorf("lookup %s: no such host", host));
  }
  return a;
}

// Owns a connected, blocking socket. One task may read while another writes, as each direction has
// its own deadline and armed flag, and Close may come from a third because closed_ is atomic.
class tcpConn final : public Conn {
 public:
  explicit tcpConn(int fd) : fd_(fd) {}
  ~tcpConn() override {
    Close();
    ::close(fd_);
  }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    // recv with an empty buffer can return 0, which would be taken for end of stream below.
    if (p.empty()) return 0;
    for (;;) {
      // Armed anew on each pass, so a retry gets only the time left: with 50 ms allowed and 30 ms
      // spent, the next recv waits about 20 ms.
      if (!arm(SO_RCVTIMEO, readDeadline_, rcvArmed_)) return std::unexpected(opError("read", ErrTimeout));
      ssize_t n = ::recv(fd_, p.data(), p.size(), 0);
      if (n > 0) return static_cast<size_t>(n);
      // Our own shutdown also makes recv return 0, so this test must precede n == 0, or a local
      // Close would look like the peer's end of stream.
      if (closed_) return std::unexpected(ErrClosed);
      if (n == 0) return std::unexpected(ErrEOF);
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;  // the limit is checked above
      return std::unexpected(opError("read", LastSysError()));
    }
  }

  std::expected<size_t, Error> Write(std::string_view p) override {
    size_t off = 0;
    // send may take only part of the data, so the loop goes on from off. On an error the caller
    // gets no count of the bytes already sent.
    while (off < p.size()) {
      if (!arm(SO_SNDTIMEO, writeDeadline_, sndArmed_)) return std::unexpected(opError("write", ErrTimeout));
      // Without MSG_NOSIGNAL, writing to a broken connection would raise SIGPIPE, which by default
      // ends the process.
      ssize_t n = ::send(fd_, p.data() + off, p.size() - off, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (closed_) return std::unexpected(ErrClosed);
        return std::unexpected(opError("write", LastSysError()));
      }
      off += static_cast<size_t>(n);
    }
    return off;
  }

  void SetReadDeadline(std::chrono::steady_clock::time_point t) override { readDeadline_ = t; }
  void SetWriteDeadline(std::chrono::steady_clock::time_point t) override { writeDeadline_ = t; }

  void Close() override {
    // shutdown wakes a reader blocked in another task; the descriptor stays
    // valid until the object goes, so no other file can take its number.
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }
  void CloseWrite() override { ::shutdown(fd_, SHUT_WR); }

  std::string LocalAddr() const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return addrText(a);
  }
  std::string RemoteAddr() const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return addrText(a);
  }

 private:
  Error opError(const char* op, Error cause) const {
    return Error(std::make_shared<OpError>(op, RemoteAddr(), cause));
  }
  // Gives the socket option opt the time left until deadline, so a blocked
  // call returns by then; false once it has passed. The kernel may wake a
  // little early, so callers come back here and ask again.
  bool arm(int opt, std::chrono::steady_clock::time_point deadline, bool& armed) {
    long long us = 0;  // no limit
    if (deadline != std::chrono::steady_clock::time_point{}) {
      // Rounding up keeps a remainder below one microsecond at 1, since a zero timeout would mean
      // waiting without limit.
      us = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (us <= 0) return false;
    } else if (!armed) {
      // No limit is wanted and none is set, so the system call is skipped. While armed is still
      // true the code goes on instead and writes zero once, removing the old limit.
      return true;
    }
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd_, SOL_SOCKET, opt, &tv, sizeof tv);
    armed = us != 0;
    return true;
  }

  const int fd_;
  std::atomic<bool> closed_{false};
  // Not atomic: each deadline and its armed flag belong to the task using that direction.
  std::chrono::steady_clock::time_point readDeadline_{}, writeDeadline_{};
  bool rcvArmed_ = false, sndArmed_ = false;
};

class tcpListener final : public Listener {
 public:
  tcpListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  ~tcpListener() override {
    Close();
    ::close(fd_);
  }
  std::expected<std::unique_ptr<Conn>, Error> Accept() override {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        // Without TCP_NODELAY small writes could be held back to be merged with later ones.
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::make_unique<tcpConn>(c);
      }
      // Close sets closed_ before the shutdown that makes a waiting accept4 fail, so that failure
      // comes out as ErrClosed.
      if (closed_) return std::unexpected(ErrClosed);
      // A peer that gave up while queued costs only its own connection, so the wait goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::unexpected(
          Error(std::make_shared<OpError>("accept", Sprintf("127.0.0.1:%d", port_), LastSysError())));
    }
  }
  void Close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }
  uint16_t Port() const override { return port_; }

 private:
  const int fd_;
  const uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::expected<std::unique_ptr<Conn>, Error> DialTCP(std::string_view host, uint16_t port) {
  std::string addr = Sprintf("%s:%d", host, port);
  auto a = resolve(host, port);
  if (!a) return std::unexpected(Error(std::make_shared<OpError>("dial", addr, a.error())));
  // From here on errors show the numeric address, so "localhost" appears as 127.0.0.1.
  addr = addrText(*a);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(
        Error(std::make_shared<OpError>("dial", addr, Errorf("socket: %w", LastSysError()))));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
    // The error is taken before close, which may overwrite errno.
    Error err = Errorf("connect: %w", LastSysError());
    ::close(fd);
    return std::unexpected(Error(std::make_shared<OpError>("dial", addr, err)));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_unique<tcpConn>(fd);
}

namespace {

// One connect with a time limit: the socket is non-blocking until connected,
// waited on in short slices so the end of ctx is noticed.
std::expected<int, Error> connectOne(const Context& ctx, const addrinfo& ai,
                                     std::chrono::steady_clock::time_point deadline,
                                     const ControlFn& control) {
  // On success the caller owns the descriptor; each failure path below closes it first.
  int fd = ::socket(ai.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(Errorf("socket: %w", LastSysError()));
  if (control) {
    sockaddr_storage sa{};
    std::memcpy(&sa, ai.ai_addr, std::min<size_t>(ai.ai_addrlen, sizeof sa));
    if (Error err =
            control(ai.ai_family == AF_INET6 ? "tcp6" : "tcp4", addrText(sa), static_cast<RawSocket>(fd))) {
      ::close(fd);
      return std::unexpected(err);
    }
  }
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      Error err = Errorf("connect: %w", LastSysError());
      ::close(fd);
      return std::unexpected(err);
    }
    for (;;) {
      if (Error err = ctx.Err()) {
        ::close(fd);
        return std::unexpected(err);
      }
      // A zero time point is not special here: it counts as already passed. Rounding up lets the
      // last fraction of a millisecond still count as 1.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::close(fd);
        return std::unexpected(ErrTimeout);
      }
      pollfd p{fd, POLLOUT, 0};
      // With 250 ms left the waits are about 100, 100 and 50 ms. A result of 0 means only that a
      // slice ran out, so ctx and the deadline are checked again.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (r > 0) break;
      if (r < 0 && errno != EINTR) {
        Error err = Errorf("poll: %w", LastSysError());
        ::close(fd);
        return std::unexpected(err);
      }
    }
    // poll also wakes for a failed attempt. SO_ERROR tells success from failure, and the cause is
    // in soerr, not errno.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) {
      ::close(fd);
      return std::unexpected(Errorf("connect: %w", SysError(soerr)));
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The socket is blocking again by now, which tcpConn relies on: otherwise its retries on EAGAIN
  // would spin.
  return fd;
}

}  // namespace

std::expected<std::unique_ptr<Conn>, Error> Dial(const Context& ctx, std::string_view addr,
                                                 const DialOptions& o) {
  const Duration keepAlive = o.keepAlive;
  auto version = detail::IPVersionOf(o.network, addr);
  if (!version) return std::unexpected(version.error());
  const int family = *version == 4 ? AF_INET : *version == 6 ? AF_INET6 : AF_UNSPEC;
  auto hp = detail::planDial(ctx, addr, o.timeout);
  if (!hp) return std::unexpected(hp.error());
  const auto deadline = hp->deadline;
  auto ips = detail::dialAddrs(ctx, hp->host, deadline);
  if (!ips) return std::unexpected(Error(std::make_shared<OpError>("dial", std::string(addr), ips.error())));
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  // The entries are already addresses, so getaddrinfo only parses them and does no lookup of its
  // own.
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  Error first;
  std::string firstAddr(addr);
  for (const std::string& ip : *ips) {
    addrinfo* list = nullptr;
    if (::getaddrinfo(ip.c_str(), hp->port.c_str(), &hints, &list) != 0)
      continue;  // not of the family asked for
    bool over = false;
    for (addrinfo* ai = list; ai && !over; ai = ai->ai_next) {
      sockaddr_storage sa{};
      std::memcpy(&sa, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof sa));
      auto fd = connectOne(ctx, *ai, deadline, o.control);
      if (fd) {
        ::freeaddrinfo(list);
        int one = 1;
        ::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (keepAlive.count() > 0) {
          // The options take whole seconds, so 1500 ms becomes 2. The value serves both as the
          // idle time and as the gap between probes.
          int secs = static_cast<int>(
              std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(keepAlive).count()));
          ::setsockopt(*fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
          ::setsockopt(*fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
          ::setsockopt(*fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
        }
        return std::make_unique<tcpConn>(*fd);
      }
      // The first failure and its address are what the caller sees if no later address connects.
      if (!first) {
        first = fd.error();
        firstAddr = addrText(sa);
      }
      over = detail::dialOver(fd.error());
    }
    ::freeaddrinfo(list);
    if (over) break;
  }
  // No connect was tried: the list was empty or getaddrinfo refused each entry.
  if (!first) first = Errorf("lookup %s: no such host", hp->host);
  return std::unexpected(Error(std::make_shared<OpError>("dial", firstAddr, first)));
}

std::expected<std::unique_ptr<Listener>, Error> ListenTCP(std::string_view host, uint16_t port) {
  std::string addr = Sprintf("%s:%d", host, port);
  auto a = resolve(host, port);
  if (!a) return std::unexpected(Error(std::make_shared<OpError>("listen", addr, a.error())));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error(std::make_shared<OpError>("listen", addr, LastSysError())));
  // Lets the port be bound again while old connections on it linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0 || ::listen(fd, 128) != 0) {
    Error err = Errorf("bind: %w", LastSysError());
    ::close(fd);
    return std::unexpected(Error(std::make_shared<OpError>("listen", addr, err)));
  }
  // For port 0 the kernel chooses during bind, so the real number is read back.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  return std::make_unique<tcpListener>(fd, ntohs(bound.sin_port));
}

}  // namespace wy::net
