#pragma once

// The link between the tray process and its window process: a child process
// whose standard input and output are pipes, and JSON-RPC 1.0 over such a
// pair of streams. Transport only: services are tables of named handlers that
// take and give JSON texts; what they mean is up to their owner.
//
// Tray side:
//
//   auto srv = pie::StartConsumer(pie::StderrFile(), self, {"/gui"});
//   (*srv)->RegisterName("appsvc", {{"Start", onStart}, {"WatchNotifications", onWatch}});
//   (*srv)->ServeCodec();   // until the child's output ends
//   (*srv)->Close();
//
// Window side:
//
//   auto client = pie::NewConsumerCodec();   // this process's stdin and stdout
//   auto reply = client->Call("appsvc.Start", "{}");
//
// Wire format: each direction is a stream of JSON values, one a line.
//   request   {"method":"appsvc.Start","params":[{}],"id":0}
//   response  {"id":0,"result":{},"error":null}  or  {"id":0,"result":null,"error":"text"}
// A line holds at most kMaxLineBytes bytes; a longer one ends the link like
// input that cannot be decoded.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace wy::pie {

// The longest line either side accepts (the local API client's body bound): a
// network map fits many times over.
inline constexpr size_t kMaxLineBytes = size_t{32} << 20;
// Calls that one served link runs at once; further requests are read only as
// running ones finish, so a flood of long polls cannot pile up tasks.
inline constexpr size_t kMaxCallsInFlight = 64;

// "connection is shut down": every call of a Client after its link ended or
// it was closed.
extern const Error ErrShutdown;

// The text of an error reply from the other side, so callers can tell it
// from a failure of the link (As<ServerError>(err)).
struct ServerError : Error::Impl {
  using Error::Impl::Impl;
};

// Streams that can be closed. Close may be called while another thread
// waits in Read or Write: the handle is released once that call returns, so
// it is never reused under it. Closing twice reports ErrClosed.
class ReadCloser : public Reader {
 public:
  virtual Error Close() = 0;
};
class WriteCloser : public Writer {
 public:
  virtual Error Close() = 0;
};
class ReadWriteCloser : public Reader, public Writer {
 public:
  virtual Error Close() = 0;
};

// A reader and a writer joined into one stream. Close closes both and
// reports the writer's failure if there is one, else the reader's.
class rwCloser final : public ReadWriteCloser {
 public:
  rwCloser(std::unique_ptr<ReadCloser> r, std::unique_ptr<WriteCloser> w)
      : r_(std::move(r)), w_(std::move(w)) {}
  std::expected<size_t, Error> Read(std::span<char> p) override { return r_->Read(p); }
  std::expected<size_t, Error> Write(std::string_view p) override { return w_->Write(p); }
  Error Close() override;

 private:
  std::unique_ptr<ReadCloser> r_;
  std::unique_ptr<WriteCloser> w_;
};

// This process's standard input and output as streams. Closing one puts the
// null device in its place, so the descriptor or handle stays taken.
std::unique_ptr<ReadCloser> Stdin();
std::unique_ptr<WriteCloser> Stdout();

// A file of the operating system that a child gets as its standard error: a
// descriptor (Linux) or a HANDLE's value (Windows). Not owned: StartConsumer
// neither keeps nor closes it.
struct OSFile {
  intptr_t handle;
};
// This process's standard error.
OSFile StderrFile();

// ---- Server side ----

// One method: the context ends when the link stops reading requests (the
// peer's output ended or could not be decoded), so long polls should give up
// then; param is the JSON text of the call's argument; the reply is one JSON
// value as text ("{}" for an empty object). A failure becomes the error reply.
using Handler = std::function<std::expected<std::string, Error>(const Context& ctx, std::string_view param)>;
// A service: its methods by name.
using Service = std::map<std::string, Handler, std::less<>>;

// Services by name, served over any number of streams.
class RPCServer {
 public:
  // Registers service under name, which must be non-empty without '.', not
  // taken, and hold at least one method.
  Error RegisterName(std::string_view name, Service service);

  // Reads requests from rwc one after another and runs each on a task of its
  // own; replies are written whole, in the order the calls finish. When the
  // input ends, cannot be decoded or a line is too long: stops reading, ends
  // the handlers' context, waits until every running call has replied, then
  // closes rwc. An unknown method, or a request without one-element "params",
  // gets an error reply.
  void ServeCodec(ReadWriteCloser& rwc);

 private:
  struct call {
    Handler handler;
    std::string param;
  };
  // The handler of a request, or why there is none.
  std::expected<call, Error> resolve(const std::string& method, const std::optional<std::string>& params);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Service>, std::less<>> services_;
};

namespace detail {
class ioPipe;
}

// A child process linked over its standard input and output.
class Server {
 public:
  // Closes the link if Close was not called.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Error RegisterName(std::string_view name, Service service) {
    return server_.RegisterName(name, std::move(service));
  }
  // The child's process id.
  uint32_t Getpid() const;
  // Waits for the child to end; its exit status is dropped.
  void Wait();
  // Serves the child's requests until its output ends (RPCServer::ServeCodec);
  // the link is closed on return.
  void ServeCodec();
  // Closes the link: the reading end of the child's output, then the writing
  // end of its input; then asks the child to stop. On Linux that is SIGINT,
  // after which the child has 1 second to end before it is killed ("process
  // killed after timeout waiting for process to stop", or "error killing
  // process after timeout: %s"); otherwise the result is its exit ("exit
  // status 2", "signal: interrupt") or no error. On Windows no such request
  // can be sent: Close returns that failure at once and the child ends by
  // itself at the end of its input. The last failure met is reported. Later
  // calls do nothing and return the first call's result.
  Error Close();

 private:
  friend std::expected<std::unique_ptr<Server>, Error> StartConsumer(OSFile, const std::string&,
                                                                     const std::vector<std::string>&);
  explicit Server(std::unique_ptr<detail::ioPipe> rwc);

  RPCServer server_;
  std::unique_ptr<detail::ioPipe> rwc_;
};

// Starts the program at path with args (after its own name), its standard
// error joined to errStream and its standard input and output as pipes. The
// child inherits nothing else of this process: no other descriptor or handle.
// On Windows a host path ("/tmp/x.exe", as a build under Wine sees its files)
// is taken as the same file on drive Z:.
std::expected<std::unique_ptr<Server>, Error> StartConsumer(OSFile errStream, const std::string& path,
                                                            const std::vector<std::string>& args);

// ---- Client side ----

// A JSON-RPC client over one stream, with any number of calls in flight from
// any threads; one reader task matches replies to calls by id.
class Client {
 public:
  // Takes rwc over and starts reading replies from it.
  explicit Client(std::unique_ptr<ReadWriteCloser> rwc);
  // Closes the client.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Calls serviceMethod ("appsvc.Start") with the JSON text param and waits
  // for the reply's JSON text. Failures:
  //  - the server's error reply: a ServerError with its text;
  //  - the link ended while the call waited: ErrUnexpectedEOF ("unexpected
  //    EOF") when the stream just ended, or why it could not be read;
  //  - after that, or once the client is closed: ErrShutdown;
  //  - param is not one JSON value, or writing failed: that failure.
  // Never ErrEOF: that plain end-of-stream condition is not a link failure.
  std::expected<std::string, Error> Call(std::string_view serviceMethod, std::string_view param);

  // Closes the stream. Waiting calls fail with ErrShutdown at once; a second
  // Close returns ErrShutdown.
  Error Close();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// A client that writes requests to this process's standard output and reads
// replies from its standard input (Stdin, Stdout); closing it closes both.
std::unique_ptr<Client> NewConsumerCodec();

// The same client, with the link first moved out of reach: standard input and
// output move to private handles that no child process inherits, and the null
// device takes their place, so that nothing this process starts (a web
// engine's helpers) can write to the link or break it by printing. Call it
// before anything can start a process.
std::expected<std::unique_ptr<Client>, Error> TakeConsumerLink();

}  // namespace wy::pie
