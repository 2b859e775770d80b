#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "base/fmt.h"
#include "base/os.h"
#include "net/conn.h"

namespace wy::net {
namespace {

std::string addrText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return Sprintf("%s:%d", buf, ntohs(a.sin_port));
}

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

class tcpConn final : public Conn {
 public:
  explicit tcpConn(int fd) : fd_(fd) {}
  ~tcpConn() override {
    Close();
    ::close(fd_);
  }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (p.empty()) return 0;
    for (;;) {
      if (!arm(SO_RCVTIMEO, readDeadline_, rcvArmed_)) return std::unexpected(opError("read", ErrTimeout));
      ssize_t n = ::recv(fd_, p.data(), p.size(), 0);
      if (n > 0) return static_cast<size_t>(n);
      if (closed_) return std::unexpected(ErrClosed);
      if (n == 0) return std::unexpected(ErrEOF);
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;  // the limit is checked above
      return std::unexpected(opError("read", LastSysError()));
    }
  }

  std::expected<size_t, Error> Write(std::string_view p) override {
    size_t off = 0;
    while (off < p.size()) {
      if (!arm(SO_SNDTIMEO, writeDeadline_, sndArmed_)) return std::unexpected(opError("write", ErrTimeout));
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
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return addrText(a);
  }
  std::string RemoteAddr() const override {
    sockaddr_in a{};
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
      us = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (us <= 0) return false;
    } else if (!armed) {
      return true;
    }
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd_, SOL_SOCKET, opt, &tv, sizeof tv);
    armed = us != 0;
    return true;
  }

  const int fd_;
  std::atomic<bool> closed_{false};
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
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::make_unique<tcpConn>(c);
      }
      if (closed_) return std::unexpected(ErrClosed);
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
  addr = addrText(*a);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(
        Error(std::make_shared<OpError>("dial", addr, Errorf("socket: %w", LastSysError()))));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
    Error err = Errorf("connect: %w", LastSysError());
    ::close(fd);
    return std::unexpected(Error(std::make_shared<OpError>("dial", addr, err)));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_unique<tcpConn>(fd);
}

std::expected<std::unique_ptr<Listener>, Error> ListenTCP(std::string_view host, uint16_t port) {
  std::string addr = Sprintf("%s:%d", host, port);
  auto a = resolve(host, port);
  if (!a) return std::unexpected(Error(std::make_shared<OpError>("listen", addr, a.error())));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error(std::make_shared<OpError>("listen", addr, LastSysError())));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0 || ::listen(fd, 128) != 0) {
    Error err = Errorf("bind: %w", LastSysError());
    ::close(fd);
    return std::unexpected(Error(std::make_shared<OpError>("listen", addr, err)));
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  return std::make_unique<tcpListener>(fd, ntohs(bound.sin_port));
}

}  // namespace wy::net
