#pragma once

// TCP byte-stream connections and listeners (loopback is all this program
// needs). One implementation per platform: BSD sockets and Winsock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace wy::net {

class Conn : public Reader, public Writer {
 public:
  // Ends the connection; a blocked Read or Write returns ErrClosed. Idempotent.
  virtual void Close() = 0;
  // Ends our sending direction; the peer reads end of stream.
  virtual void CloseWrite() = 0;
  // "ip:port" of each end.
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // Time limits for Read and Write: a call that would still be waiting at t
  // fails with an OpError wrapping ErrTimeout, and so does every later call
  // until the limit is moved. The limit covers all calls until t, not each
  // one, so a peer that trickles bytes cannot stretch it. A zero time point
  // (the default) means no limit. Set them from the task that reads or writes.
  virtual void SetReadDeadline(std::chrono::steady_clock::time_point t) = 0;
  virtual void SetWriteDeadline(std::chrono::steady_clock::time_point t) = 0;
};

// A connection that passes every call on to another, shared one: lends a
// connection to a layer that wants to own one while keeping a handle to close
// it. Derive from it to change some calls.
class ForwardingConn : public Conn {
 public:
  explicit ForwardingConn(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
  std::expected<size_t, Error> Read(std::span<char> p) override { return c_->Read(p); }
  std::expected<size_t, Error> Write(std::string_view p) override { return c_->Write(p); }
  void Close() override { c_->Close(); }
  void CloseWrite() override { c_->CloseWrite(); }
  std::string LocalAddr() const override { return c_->LocalAddr(); }
  std::string RemoteAddr() const override { return c_->RemoteAddr(); }
  void SetReadDeadline(std::chrono::steady_clock::time_point t) override { c_->SetReadDeadline(t); }
  void SetWriteDeadline(std::chrono::steady_clock::time_point t) override { c_->SetWriteDeadline(t); }

 protected:
  std::shared_ptr<Conn> c_;
};

// The cause of a Read or Write that passed its deadline: "i/o timeout".
extern const Error ErrTimeout;

// A failed network operation: "<op> tcp <addr>: <cause>", for example
// "dial tcp 127.0.0.1:48913: connect: connection refused". Callers test the
// operation with As<OpError>(err)->op == "dial".
struct OpError : Error::Impl {
  OpError(std::string op_, std::string addr_, Error cause)
      : Impl(op_ + " tcp " + addr_ + ": " + cause.Message(), cause),
        op(std::move(op_)),
        addr(std::move(addr_)) {}
  std::string op;
  std::string addr;
};

// Connects to host (an IPv4 literal or "localhost") and port.
std::expected<std::unique_ptr<Conn>, Error> DialTCP(std::string_view host, uint16_t port);

// Connects to addr ("host:port"; the host a name or an IP literal, an IPv6
// one in brackets), trying each address the name resolves to in turn. The
// attempt gives up after timeout (0: none) or when ctx ends. The connection
// sends TCP keep-alives after keepAlive of silence (0: off).
std::expected<std::unique_ptr<Conn>, Error> DialContext(const Context& ctx, std::string_view addr,
                                                        Duration timeout, Duration keepAlive = {});

// A socket's platform handle: a file descriptor on Linux, a SOCKET on Windows.
using RawSocket = uintptr_t;
// Runs on each new socket before it connects, with the socket's network
// ("tcp4" or "tcp6") and the address it is about to connect to ("ip:port",
// an IPv6 address in brackets). An error fails that connect.
using ControlFn = std::function<Error(std::string_view network, std::string_view address, RawSocket s)>;

struct DialOptions {
  // "tcp" (any family), "tcp4" or "tcp6".
  std::string_view network = "tcp";
  Duration timeout{};    // 0: none
  Duration keepAlive{};  // 0: off
  ControlFn control;     // may be empty
};
// DialContext with a choice of family and a hook on each socket.
std::expected<std::unique_ptr<Conn>, Error> Dial(const Context& ctx, std::string_view addr,
                                                 const DialOptions& o);

namespace detail {
// The IP version a network dials: 0 (either), 4 or 6; an error for others.
std::expected<int, Error> IPVersionOf(std::string_view network, std::string_view addr);
// What Dial works from: addr's parts and the time it must be done by.
struct dialPlan {
  std::string host, port;
  std::chrono::steady_clock::time_point deadline;
};
std::expected<dialPlan, Error> planDial(const Context& ctx, std::string_view addr, Duration timeout);
// Whether a failed attempt ends the dial instead of moving to the next address.
bool dialOver(const Error& err);
}  // namespace detail

// "host:port" split at its last colon, brackets taken off the host.
std::expected<std::pair<std::string, std::string>, Error> SplitHostPort(std::string_view addr);
// The inverse: brackets around a host that holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

class Listener {
 public:
  virtual ~Listener() = default;
  // Waits for the next connection; ErrClosed once Close was called.
  virtual std::expected<std::unique_ptr<Conn>, Error> Accept() = 0;
  virtual void Close() = 0;
  virtual uint16_t Port() const = 0;
};

// Listens on host ("127.0.0.1") and port (0 picks a free one).
std::expected<std::unique_ptr<Listener>, Error> ListenTCP(std::string_view host, uint16_t port);

// Reads exactly p.size() bytes: ErrEOF when the stream ends before the first
// byte, ErrUnexpectedEOF when it ends after some.
Error ReadFull(Reader& r, std::span<char> p);

}  // namespace wy::net
