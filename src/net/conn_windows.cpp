/*
 * Implements connections, listeners and dialing on Windows with Winsock. DialTCP, Dial and
 * ListenTCP start Winsock before they touch a socket, then wrap the handle they made in a tcpConn
 * or tcpListener that owns it. Dial works out version, deadline and addresses, then runs
 * connectOne on each address until one connects or dialOver ends the search. A tcpConn keeps its
 * handle open until the destructor, while a tcpListener gives its handle up in Close. Error codes
 * come from WSAGetLastError rather than errno and must be read before another Winsock call
 * replaces them.
 */
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "base/fmt.h"
#include "base/os.h"
#include "net/conn.h"
#include "net/lookup.h"

namespace wy::net {
namespace {

// Winsock must be started once per process before any socket call.
void startWinsock() {
  // A static local is initialised once even when several threads arrive together; later calls cost
  // only a check. A failed start is not reported here, and the socket calls that follow fail with
  // their own error.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

Error lastError() { return SysError(WSAGetLastError()); }

std::string addrText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return Sprintf("%s:%d", buf, ntohs(a.sin_port));
}

std::string addrText(const sockaddr_storage& a) {
  if (a.ss_family != AF_INET6) return addrText(reinterpret_cast<const sockaddr_in&>(a));
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
  char buf[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &a6.sin6_addr, buf, sizeof buf);
  return Sprintf("[%s]:%d", buf, ntohs(a6.sin6_port));
}

// Does no name lookup: apart from "localhost", whatever inet_pton cannot read as dotted IPv4 is no
// such host. inet_pton needs a terminated string, hence the copy in h.
std::expected<sockaddr_in, Error> resolve(std::string_view host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::string h = host == "localhost" ? "127.0.0.1" : std::string(host);
  if (inet_pton(AF_INET, h.c_str(), &a.sin_addr) != 1)
    return std::unexpected(Errorf("lookup %s: no such host", host));
  return a;
}

// Owns a connected, blocking socket. Reading and writing may happen in two tasks at once because
// they share no deadline state, and Close may be called from elsewhere to wake them. The object
// itself must stay alive until those calls have returned.
class tcpConn final : public Conn {
 public:
  explicit tcpConn(SOCKET s) : s_(s) {}
  ~tcpConn() override {
    Close();
    closesocket(s_);
  }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    // Returns early because a recv result of 0 is read as end of stream below.
    if (p.empty()) return 0;
    // recv takes its length as an int, so a larger buffer is offered only its first 1 GiB; a short
    // read is a normal result.
    int want = static_cast<int>(std::min<size_t>(p.size(), 1 << 30));
    for (;;) {
      // The time left is worked out again on each pass, so retries do not extend the deadline. The
      // operation is named "wsarecv" here and "read" on Linux, which matters to callers that
      // compare OpError::op.
      if (!arm(SO_RCVTIMEO, readDeadline_, rcvArmed_)) return std::unexpected(opError("wsarecv", ErrTimeout));
      int n = recv(s_, p.data(), want, 0);
      if (n > 0) return static_cast<size_t>(n);
      // Checked before both the 0 result and the error code, since a local Close can cause either
      // and must come out as ErrClosed.
      if (closed_) return std::unexpected(ErrClosed);
      if (n == 0) return std::unexpected(ErrEOF);
      int code = WSAGetLastError();
      if (code == WSAETIMEDOUT) continue;  // the limit is checked above
      return std::unexpected(opError("wsarecv", SysError(code)));
    }
  }

  std::expected<size_t, Error> Write(std::string_view p) override {
    size_t off = 0;
    while (off < p.size()) {
      if (!arm(SO_SNDTIMEO, writeDeadline_, sndArmed_))
        return std::unexpected(opError("wsasend", ErrTimeout));
      // send also takes an int, so a 2.5 GiB write goes out in chunks of at most 1 GiB, and off
      // moves by what each send really took.
      int chunk = static_cast<int>(std::min<size_t>(p.size() - off, 1 << 30));
      int n = send(s_, p.data() + off, chunk, 0);
      if (n == SOCKET_ERROR) {
        // A send broken off by our own Close reports ErrClosed, whatever code Winsock gives.
        if (closed_) return std::unexpected(ErrClosed);
        int code = WSAGetLastError();
        // A timed-out send leaves the stream in an unknown state: no retry.
        if (code == WSAETIMEDOUT) return std::unexpected(opError("wsasend", ErrTimeout));
        return std::unexpected(opError("wsasend", SysError(code)));
      }
      off += static_cast<size_t>(n);
    }
    return off;
  }

  void SetReadDeadline(std::chrono::steady_clock::time_point t) override { readDeadline_ = t; }
  void SetWriteDeadline(std::chrono::steady_clock::time_point t) override { writeDeadline_ = t; }

  void Close() override {
    // Only the first call goes on, and closed_ is already true when the blocked calls wake and
    // look at it.
    if (closed_.exchange(true)) return;
    shutdown(s_, SD_BOTH);
    // shutdown alone leaves a blocked recv waiting until the peer closes;
    // cancelling the pending I/O ends it now. The socket itself is closed by
    // the destructor, so no other thread can meet a reused handle.
    CancelIoEx(reinterpret_cast<HANDLE>(s_), nullptr);
  }
  void CloseWrite() override { shutdown(s_, SD_SEND); }

  std::string LocalAddr() const override {
    sockaddr_storage a{};
    int len = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    return addrText(a);
  }
  std::string RemoteAddr() const override {
    sockaddr_storage a{};
    int len = sizeof a;
    getpeername(s_, reinterpret_cast<sockaddr*>(&a), &len);
    return addrText(a);
  }

 private:
  Error opError(const char* op, Error cause) const {
    return Error(std::make_shared<OpError>(op, RemoteAddr(), cause));
  }
  // Gives the socket option opt the time left until deadline (whole
  // milliseconds; 0 would mean no limit), so a blocked call returns by then;
  // false once it has passed.
  bool arm(int opt, std::chrono::steady_clock::time_point deadline, bool& armed) {
    DWORD ms = 0;  // no limit
    if (deadline != std::chrono::steady_clock::time_point{}) {
      // Rounded up, so 0.3 ms left becomes 1 and never the 0 that would lift the limit.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      // The cap keeps a very distant deadline within the DWORD; without it the cast could wrap
      // round to a short wait.
      ms = static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));
    } else if (!armed) {
      // Nothing to set and nothing to undo. After a deadline is cleared, armed is still true, so
      // the code goes on to write 0 once and drop the old timeout.
      return true;
    }
    // Winsock takes this timeout as a DWORD of milliseconds, not as a timeval.
    setsockopt(s_, SOL_SOCKET, opt, reinterpret_cast<const char*>(&ms), sizeof ms);
    armed = ms != 0;
    return true;
  }

  const SOCKET s_;
  std::atomic<bool> closed_{false};
  // These have no lock: a deadline must be set from the task that reads or writes with it.
  std::chrono::steady_clock::time_point readDeadline_{}, writeDeadline_{};
  bool rcvArmed_ = false, sndArmed_ = false;
};

// Owns the listening socket until Close. Connections it has accepted have their own handles and
// live on after it.
class tcpListener final : public Listener {
 public:
  tcpListener(SOCKET s, uint16_t port) : s_(s), port_(port) {}
  ~tcpListener() override { Close(); }
  std::expected<std::unique_ptr<Conn>, Error> Accept() override {
    SOCKET c = accept(s_, nullptr, nullptr);
    if (c == INVALID_SOCKET) {
      // Close sets closed_ before it closes the socket, so the accept it wakes finds the flag set
      // and returns ErrClosed.
      if (closed_) return std::unexpected(ErrClosed);
      return std::unexpected(
          Error(std::make_shared<OpError>("accept", Sprintf("127.0.0.1:%d", port_), lastError())));
    }
    BOOL one = TRUE;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return std::make_unique<tcpConn>(c);
  }
  // Winsock wakes a blocked accept only when the socket is closed.
  void Close() override {
    // The exchange makes sure the handle is closed only once, though the destructor calls Close
    // again; by then its value could belong to a new socket.
    if (!closed_.exchange(true)) closesocket(s_);
  }
  uint16_t Port() const override { return port_; }

 private:
  const SOCKET s_;
  const uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::expected<std::unique_ptr<Conn>, Error> DialTCP(std::string_view host, uint16_t port) {
  startWinsock();
  std::string addr = Sprintf("%s:%d", host, port);
  auto a = resolve(host, port);
  if (!a) return std::unexpected(Error(std::make_shared<OpError>("dial", addr, a.error())));
  // Later errors show the address actually dialed, so "localhost" becomes 127.0.0.1.
  addr = addrText(*a);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return std::unexpected(Error(std::make_shared<OpError>("dial", addr, lastError())));
  // A child process must not inherit the connection.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (connect(s, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) == SOCKET_ERROR) {
    // Built before closesocket, which may replace the last error.
    Error err = Errorf("connectex: %w", lastError());
    closesocket(s);
    return std::unexpected(Error(std::make_shared<OpError>("dial", addr, err)));
  }
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return std::make_unique<tcpConn>(s);
}

namespace {

// One connect with a time limit: the socket is non-blocking until connected,
// waited on in short slices so the end of ctx is noticed.
std::expected<SOCKET, Error> connectOne(const Context& ctx, const addrinfo& ai,
                                        std::chrono::steady_clock::time_point deadline,
                                        const ControlFn& control) {
  // The caller owns the socket on success; each failure after this point closes it before
  // returning.
  SOCKET s = socket(ai.ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return std::unexpected(Errorf("socket: %w", lastError()));
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (control) {
    sockaddr_storage sa{};
    std::memcpy(&sa, ai.ai_addr, std::min<size_t>(ai.ai_addrlen, sizeof sa));
    // The hook runs before connect, while the socket is still in blocking mode; an error from it
    // ends this attempt.
    if (Error err =
            control(ai.ai_family == AF_INET6 ? "tcp6" : "tcp4", addrText(sa), static_cast<RawSocket>(s))) {
      closesocket(s);
      return std::unexpected(err);
    }
  }
  u_long nb = 1;
  ioctlsocket(s, FIONBIO, &nb);
  if (connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == SOCKET_ERROR) {
    // WSAEWOULDBLOCK means the connect goes on in the background; other codes are final.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      Error err = Errorf("connectex: %w", lastError());
      closesocket(s);
      return std::unexpected(err);
    }
    for (;;) {
      if (Error err = ctx.Err()) {
        closesocket(s);
        return std::unexpected(err);
      }
      // The deadline is taken literally, so a zero time point would count as passed. Rounding up
      // gives the last fraction of a millisecond one more short wait.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        closesocket(s);
        return std::unexpected(ErrTimeout);
      }
      // select overwrites the sets with its result, so they are filled again on every pass.
      fd_set w, e;
      FD_ZERO(&w);
      FD_ZERO(&e);
      FD_SET(s, &w);
      // Winsock reports a failed connect through the except set, not the write set. Without it a
      // refused connect would go unnoticed until the deadline.
      FD_SET(s, &e);
      long ms = static_cast<long>(std::min<long long>(left.count(), 100));
      // A full slice of 100 ms becomes 0 s and 100000 us.
      timeval tv{ms / 1000, (ms % 1000) * 1000};
      int r = select(0, nullptr, &w, &e, &tv);
      if (r == SOCKET_ERROR) {
        Error err = Errorf("select: %w", lastError());
        closesocket(s);
        return std::unexpected(err);
      }
      if (r > 0) break;
    }
    // Either set may have ended the wait, so SO_ERROR decides: 0 means connected, another value is
    // the cause of the failure.
    int soerr = 0;
    int len = sizeof soerr;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
    if (soerr != 0) {
      closesocket(s);
      return std::unexpected(Errorf("connectex: %w", SysError(soerr)));
    }
  }
  // tcpConn expects a blocking socket: it does not handle WSAEWOULDBLOCK, so Read would fail
  // whenever no data was waiting.
  nb = 0;
  ioctlsocket(s, FIONBIO, &nb);
  return s;
}

}  // namespace

std::expected<std::unique_ptr<Conn>, Error> Dial(const Context& ctx, std::string_view addr,
                                                 const DialOptions& o) {
  const Duration timeout = o.timeout, keepAlive = o.keepAlive;
  auto version = detail::IPVersionOf(o.network, addr);
  if (!version) return std::unexpected(version.error());
  const int family = *version == 4 ? AF_INET : *version == 6 ? AF_INET6 : AF_UNSPEC;
  // Has to come before the address work, as getaddrinfo is a Winsock call too.
  startWinsock();
  auto hp = detail::planDial(ctx, addr, timeout);
  if (!hp) return std::unexpected(hp.error());
  const auto deadline = hp->deadline;
  auto ips = detail::dialAddrs(ctx, hp->host, deadline);
  if (!ips) return std::unexpected(Error(std::make_shared<OpError>("dial", std::string(addr), ips.error())));
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // With numeric host and port, getaddrinfo only parses the address, so no second lookup can block
  // past the deadline.
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  Error first;
  std::string firstAddr(addr);
  for (const std::string& ip : *ips) {
    addrinfo* list = nullptr;
    if (getaddrinfo(ip.c_str(), hp->port.c_str(), &hints, &list) != 0)
      continue;  // not of the family asked for
    bool over = false;
    for (addrinfo* ai = list; ai && !over; ai = ai->ai_next) {
      sockaddr_storage sa{};
      std::memcpy(&sa, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof sa));
      auto s = connectOne(ctx, *ai, deadline, o.control);
      if (s) {
        freeaddrinfo(list);
        BOOL one = TRUE;
        setsockopt(*s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        if (keepAlive.count() > 0) {
          tcp_keepalive ka{};
          ka.onoff = 1;
          // The structure counts in milliseconds, so 1.5 s is passed as 1500, both as the silence
          // before the first probe and as the gap between probes.
          ka.keepalivetime =
              static_cast<ULONG>(std::chrono::ceil<std::chrono::milliseconds>(keepAlive).count());
          ka.keepaliveinterval = ka.keepalivetime;
          // WSAIoctl needs somewhere to put the byte count when no overlapped structure is given;
          // the value is not used.
          DWORD got = 0;
          WSAIoctl(*s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &got, nullptr, nullptr);
        }
        return std::make_unique<tcpConn>(*s);
      }
      // The error and the address are kept together, so the message names the address that failed
      // first, not the last one tried.
      if (!first) {
        first = s.error();
        firstAddr = addrText(sa);
      }
      // Setting over ends both loops, but only after the list has been freed.
      over = detail::dialOver(s.error());
    }
    freeaddrinfo(list);
    if (over) break;
  }
  // Reached without an error only if no address was tried, for example an IPv4 literal with
  // "tcp6".
  if (!first) first = Errorf("lookup %s: no such host", hp->host);
  return std::unexpected(Error(std::make_shared<OpError>("dial", firstAddr, first)));
}

std::expected<std::unique_ptr<Listener>, Error> ListenTCP(std::string_view host, uint16_t port) {
  startWinsock();
  std::string addr = Sprintf("%s:%d", host, port);
  auto a = resolve(host, port);
  if (!a) return std::unexpected(Error(std::make_shared<OpError>("listen", addr, a.error())));
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return std::unexpected(Error(std::make_shared<OpError>("listen", addr, lastError())));
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Exclusive use: another process must not bind the same port beside us.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (bind(s, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) == SOCKET_ERROR ||
      listen(s, SOMAXCONN) == SOCKET_ERROR) {
    Error err = Errorf("bind: %w", lastError());
    closesocket(s);
    return std::unexpected(Error(std::make_shared<OpError>("listen", addr, err)));
  }
  // Reads back the port that bind chose when the caller passed 0, so Port() can report it.
  sockaddr_in bound{};
  int len = sizeof bound;
  getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
  return std::make_unique<tcpListener>(s, ntohs(bound.sin_port));
}

}  // namespace wy::net
