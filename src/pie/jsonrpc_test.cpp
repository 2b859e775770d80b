// The JSON-RPC codec of both ends over in-memory streams; the same codec over
// real child processes is in pie_test.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "base/event.h"
#include "pie/pie.h"

namespace wy::pie {
namespace {

// One direction of an in-memory stream.
struct memPipe {
  std::mutex mu;
  std::condition_variable cv;
  std::string data;
  size_t off = 0;  // read so far
  bool writerClosed = false;
  bool readerClosed = false;

  std::expected<size_t, Error> read(std::span<char> p) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return off < data.size() || writerClosed || readerClosed; });
    if (readerClosed) return std::unexpected(ErrClosed);
    if (off == data.size()) return std::unexpected(ErrEOF);
    const size_t n = std::min(p.size(), data.size() - off);
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(off), n, p.begin());
    off += n;
    if (off == data.size()) data.clear(), off = 0;
    return n;
  }
  std::expected<size_t, Error> write(std::string_view p) {
    std::lock_guard lock(mu);
    if (writerClosed) return std::unexpected(ErrClosed);
    if (readerClosed) return std::unexpected(Error::New("broken pipe"));
    data.append(p);
    cv.notify_all();
    return p.size();
  }
  void close(bool reader) {
    std::lock_guard lock(mu);
    (reader ? readerClosed : writerClosed) = true;
    cv.notify_all();
  }
};

// One end of a two-way in-memory stream.
class memEnd final : public ReadWriteCloser {
 public:
  memEnd(std::shared_ptr<memPipe> in, std::shared_ptr<memPipe> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  std::expected<size_t, Error> Read(std::span<char> p) override { return in_->read(p); }
  std::expected<size_t, Error> Write(std::string_view p) override { return out_->write(p); }
  Error Close() override {
    in_->close(true);
    CloseWrite();
    return {};
  }
  // Ends only what this end writes.
  void CloseWrite() { out_->close(false); }

 private:
  std::shared_ptr<memPipe> in_, out_;
};

std::pair<std::unique_ptr<memEnd>, std::unique_ptr<memEnd>> streamPair() {
  auto a = std::make_shared<memPipe>(), b = std::make_shared<memPipe>();
  return {std::make_unique<memEnd>(a, b), std::make_unique<memEnd>(b, a)};
}

// A server over one end of a stream, served on a thread until the other end
// ends.
struct served {
  RPCServer server;
  std::unique_ptr<memEnd> serverEnd, peer;
  std::thread loop;
  std::atomic<bool> done{false};

  explicit served(Service svc) {
    auto [s, p] = streamPair();
    serverEnd = std::move(s);
    peer = std::move(p);
    EXPECT_FALSE(server.RegisterName("t", std::move(svc)));
    loop = std::thread([this] {
      server.ServeCodec(*serverEnd);
      done = true;
    });
  }
  ~served() {
    peer->Close();
    if (loop.joinable()) loop.join();
  }
  // Waits for the serve loop to return by itself.
  void join() { loop.join(); }

  // The peer's side, line by line.
  void send(std::string_view line) { ASSERT_TRUE(peer->Write(line)); }
  std::string readLine() {
    std::string line;
    char c;
    while (peer->Read(std::span(&c, 1)).has_value() && c != '\n') line.push_back(c);
    return line;
  }
};

std::expected<std::string, Error> echo(const Context&, std::string_view p) { return std::string(p); }

TEST(JsonRpcTest, ReplyBytesAndErrorReplies) {
  Service svc{
      {"Logout",
       [](const Context&, std::string_view p) -> std::expected<std::string, Error> {
         if (p != "false") return std::unexpected(Error::New("want false"));
         return "{}";
       }},
      {"Fail",
       [](const Context&, std::string_view) -> std::expected<std::string, Error> {
         return std::unexpected(Error::New("it \"failed\" <here>"));
       }},
      {"Bad", [](const Context&, std::string_view) -> std::expected<std::string, Error> { return "{"; }},
      {"Pretty",
       [](const Context&, std::string_view) -> std::expected<std::string, Error> {
         return "{\n  \"a\": [1,\r\n 2]\n}";
       }},
      {"Echo", echo}};
  served s(std::move(svc));
  struct Case {
    std::string request, reply;
  } cases[] = {
      {R"({"method":"t.Logout","params":[false],"id":7})", R"({"id":7,"result":{},"error":null})"},
      {R"({"id":"x","params":[1],"method":"t.Echo"})", R"({"id":"x","result":1,"error":null})"},
      {R"({"method":"t.Echo","params":[{"k":"v"}]})", R"({"id":null,"result":{"k":"v"},"error":null})"},
      {R"({"method":"t.Fail","params":[{}],"id":1})",
       R"({"id":1,"result":null,"error":"it \"failed\" \u003chere\u003e"})"},
      {R"({"method":"t.Pretty","params":[{}],"id":2})",
       R"({"id":2,"result":{   "a": [1,   2] },"error":null})"},
      {R"({"method":"t.Bad","params":[{}],"id":3})",
       R"({"id":3,"result":null,"error":"rpc: t.Bad gave an invalid reply: expected a member name at offset 1"})"},
      {R"({"method":"t.Echo","id":4})",
       R"({"id":4,"result":null,"error":"jsonrpc: request body missing params"})"},
      {R"({"method":"t.Echo","params":null,"id":5})",
       R"({"id":5,"result":null,"error":"jsonrpc: request body missing params"})"},
      {R"({"method":"t.Echo","params":[],"id":6})",
       R"({"id":6,"result":null,"error":"jsonrpc: params must be an array of one value"})"},
      {R"({"method":"t.Echo","params":[1,2],"id":8})",
       R"({"id":8,"result":null,"error":"jsonrpc: params must be an array of one value"})"},
      {R"({"method":"t.Echo","params":{},"id":9})",
       R"({"id":9,"result":null,"error":"jsonrpc: params must be an array of one value"})"},
      {R"({"method":"t.Nope","params":[{}],"id":10})",
       R"({"id":10,"result":null,"error":"rpc: can't find method t.Nope"})"},
      {R"({"method":"u.Echo","params":[{}],"id":11})",
       R"({"id":11,"result":null,"error":"rpc: can't find service u.Echo"})"},
      {R"({"method":"Echo","params":[{}],"id":12})",
       R"({"id":12,"result":null,"error":"rpc: service/method request ill-formed: Echo"})"},
  };
  for (const auto& c : cases) {
    s.send(c.request + "\r\n\n");  // blank lines between requests are no requests
    EXPECT_EQ(s.readLine(), c.reply) << c.request;
  }
}

// Input that is no request ends the link: the serve loop returns without any
// reply and closes its stream; and so does a line longer than the limit.
TEST(JsonRpcTest, UndecodableInputEndsTheLink) {
  const std::string huge =
      R"({"method":"t.Echo","params":[")" + std::string(kMaxLineBytes, 'x') + "\"],\"id\":1}\n";
  struct Case {
    const char* name;
    std::string input;
    bool endInput;  // the peer stops writing after it
  } cases[] = {
      {"garbage", "not json\n", false},
      {"not an object", "[1]\n", false},
      {"method not a string", "{\"method\":1,\"params\":[1],\"id\":1}\n", false},
      {"two values", "{\"method\":\"t.Echo\",\"params\":[1],\"id\":1} {}\n", false},
      {"too long", huge, false},
      {"cut off", R"({"method":"t.Echo","par)", true},
      {"end", "", true},
  };
  for (const auto& c : cases) {
    served s({{"Echo", echo}});
    s.send(c.input);
    if (c.endInput) s.peer->CloseWrite();
    s.join();
    char b;
    auto n = s.peer->Read(std::span(&b, 1));
    ASSERT_FALSE(n) << c.name;
    EXPECT_TRUE(Is(n.error(), ErrEOF)) << c.name << ": " << n.error().Message();
  }
}

// A long poll waits for its context, which ends when the link stops reading:
// the serve loop then still writes its reply before it closes the stream.
TEST(JsonRpcTest, LongPollEndsWithTheLinkAndIsAnswered) {
  Event started;
  served s({{"Poll", [&](const Context& ctx, std::string_view) -> std::expected<std::string, Error> {
               started.Set();
               ctx.Done().Wait();
               return std::unexpected(ctx.Err());
             }}});
  s.send(R"({"method":"t.Poll","params":[{}],"id":1})"
         "\n");
  started.Wait();
  s.peer->CloseWrite();
  s.join();
  EXPECT_EQ(s.readLine(), R"({"id":1,"result":null,"error":"context canceled"})");
}

// Many requests that all wait: no more than kMaxCallsInFlight run at once,
// and every one is answered once they may go on.
TEST(JsonRpcTest, CallsInFlightAreBounded) {
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0, most = 0;
  bool release = false;
  served s({{"Wait", [&](const Context&, std::string_view) -> std::expected<std::string, Error> {
               std::unique_lock lock(mu);
               most = std::max(most, ++running);
               cv.notify_all();
               cv.wait(lock, [&] { return release; });
               running--;
               return "null";
             }}});
  constexpr size_t kCalls = kMaxCallsInFlight + 20;
  for (size_t i = 0; i < kCalls; i++)
    s.send(R"({"method":"t.Wait","params":[0],"id":0})"
           "\n");
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running == kMaxCallsInFlight; });
    std::this_thread::yield();  // give a call beyond the bound its chance to show
    release = true;
    cv.notify_all();
  }
  for (size_t i = 0; i < kCalls; i++) EXPECT_EQ(s.readLine(), R"({"id":0,"result":null,"error":null})");
  EXPECT_EQ(most, kMaxCallsInFlight);
}

// Client and server: calls from several threads at once, answered in the
// order they finish and each matched to its own caller by id.
TEST(JsonRpcTest, ConcurrentCallsAreMatchedById) {
  std::mutex mu;
  std::map<std::string, Event> gates;  // a call of Gated waits for its gate
  auto gate = [&](const std::string& k) {
    std::lock_guard lock(mu);
    return gates[k];
  };
  RPCServer server;
  ASSERT_FALSE(server.RegisterName(
      "t", {{"Gated",
             [&](const Context&, std::string_view p) -> std::expected<std::string, Error> {
               gate(std::string(p)).Wait();
               return "{\"got\":" + std::string(p) + "}";
             }},
            {"Open", [&](const Context&, std::string_view p) -> std::expected<std::string, Error> {
               gate(std::string(p)).Set();
               return "true";
             }}}));
  auto [a, b] = streamPair();
  std::thread loop([&, end = a.get()] { server.ServeCodec(*end); });
  Client client(std::move(b));

  auto first = std::async(std::launch::async, [&] { return client.Call("t.Gated", "\"a\""); });
  auto second = std::async(std::launch::async, [&] { return client.Call("t.Gated", "\"b\""); });
  std::vector<std::future<std::expected<std::string, Error>>> echoes;
  for (int i = 0; i < 8; i++) {
    echoes.push_back(
        std::async(std::launch::async, [&, i] { return client.Call("t.Open", std::to_string(i)); }));
  }
  for (auto& e : echoes) EXPECT_EQ(e.get().value_or("?"), "true");
  EXPECT_EQ(client.Call("t.Open", "\"b\"").value_or("?"), "true");
  EXPECT_EQ(second.get().value_or("?"), R"({"got":"b"})");  // while the first still waits
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(client.Call("t.Open", "\"a\"").value_or("?"), "true");
  EXPECT_EQ(first.get().value_or("?"), R"({"got":"a"})");

  auto failed = client.Call("t.Missing", "{}");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(As<ServerError>(failed.error()));
  EXPECT_EQ(failed.error().Message(), "rpc: can't find method t.Missing");
  auto bad = client.Call("t.Open", "{");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(As<ServerError>(bad.error())) << "refused before sending";
  EXPECT_EQ(client.Call("t.Open", "\"c\"").value_or("?"), "true") << "the link survives a bad argument";
  client.Close();
  loop.join();
}

// Replies of every size arrive whole and on one line, also when a big one and
// a small one reach the reader together.
TEST(JsonRpcTest, BigRepliesArriveWholeBesideSmallOnes) {
  // Built by appends: GCC 12 takes a + chain of strings for an overlapping copy.
  auto value = [](size_t n) {
    std::string v = "\"";
    v.append(n, 'a');
    v += '"';
    return v;
  };
  RPCServer server;
  ASSERT_FALSE(server.RegisterName(
      "t", {{"Big",
             [&](const Context&, std::string_view p) -> std::expected<std::string, Error> {
               std::string out = "[\n";
               out += value(std::stoul(std::string(p)));
               out += "\r\n]";
               return out;
             }},
            {"Echo", echo}}));
  auto [a, b] = streamPair();
  std::thread loop([&, end = a.get()] { server.ServeCodec(*end); });
  Client client(std::move(b));
  for (size_t n : {size_t{10}, size_t{64 << 10} - 8, size_t{64 << 10}, size_t{3} << 20}) {
    auto big = std::async(std::launch::async, [&] { return client.Call("t.Big", std::to_string(n)); });
    auto small = std::async(std::launch::async, [&] { return client.Call("t.Echo", "[1,2]"); });
    std::string want = "[ ";
    want += value(n);
    want += "  ]";
    auto got = big.get();
    ASSERT_TRUE(got) << n << ": " << got.error().Message();
    EXPECT_TRUE(*got == want) << n << ": " << got->size() << " bytes, want " << want.size();
    EXPECT_EQ(small.get().value_or("?"), "[1,2]") << n;
  }
  client.Close();
  loop.join();
}

// The failures a caller sees when the other side goes away, when it sends
// what cannot be read, and after Close: never the plain end of stream.
TEST(JsonRpcTest, ClientErrorKindsAtTheEndOfTheLink) {
  struct Case {
    const char* name;
    std::string tail;  // what the server side writes before it ends
    bool closeClient;  // the client is closed instead
    Error want;        // for the waiting call (nullptr: any other error)
  } cases[] = {
      {"end of stream", "", false, ErrUnexpectedEOF},
      {"end after a reply to nobody", "{\"id\":99,\"result\":1,\"error\":null}\n", false, ErrUnexpectedEOF},
      {"cut-off reply", "{\"id\":0,\"res", false, ErrUnexpectedEOF},
      {"garbage", "garbage\n", false, Error()},
      {"closed", "", true, ErrShutdown},
  };
  for (const auto& c : cases) {
    auto [server, clientEnd] = streamPair();
    Client client(std::move(clientEnd));
    auto waiting = std::async(std::launch::async, [&] { return client.Call("t.Poll", "{}"); });
    // The request has been written once the server side can read it.
    std::string req;
    char ch;
    while (server->Read(std::span(&ch, 1)).has_value() && ch != '\n') req.push_back(ch);
    EXPECT_EQ(req, R"({"method":"t.Poll","params":[{}],"id":0})") << c.name;
    if (c.closeClient) {
      EXPECT_FALSE(client.Close()) << c.name;
    } else {
      ASSERT_TRUE(server->Write(c.tail));
      server->CloseWrite();
    }
    auto r = waiting.get();
    ASSERT_FALSE(r) << c.name;
    if (c.want) {
      EXPECT_TRUE(Is(r.error(), c.want)) << c.name << ": " << r.error().Message();
    } else {
      EXPECT_FALSE(Is(r.error(), ErrUnexpectedEOF) || Is(r.error(), ErrShutdown)) << c.name;
    }
    EXPECT_FALSE(Is(r.error(), ErrEOF)) << c.name;
    auto later = client.Call("t.Poll", "{}");
    ASSERT_FALSE(later) << c.name;
    EXPECT_TRUE(Is(later.error(), ErrShutdown)) << c.name << ": " << later.error().Message();
    EXPECT_EQ(later.error().Message(), "connection is shut down");
  }
}

// A reply the client cannot use fails the call with a text that may reach
// the log: it shows a bounded, redacted excerpt of the line, never the line.
TEST(JsonRpcTest, UnusableRepliesShowNoKeyAndNoWholeLine) {
  const std::string hex(64, 'd');
  const std::string key = "privkey:" + hex, pad(200000, 'p');
  struct Case {
    const char* name;
    std::string tail;
  } cases[] = {
      {"not an object", "[\"" + key + "\",\"" + pad + "\"]\n"},
      {"no id", "{\"result\":\"" + key + "\",\"pad\":\"" + pad + "\"}\n"},
      {"error not a text", "{\"id\":0,\"result\":null,\"error\":[\"" + key + "\",\"" + pad + "\"]}\n"},
  };
  for (const auto& c : cases) {
    auto [server, clientEnd] = streamPair();
    Client client(std::move(clientEnd));
    auto waiting = std::async(std::launch::async, [&] { return client.Call("t.Poll", "{}"); });
    char ch;
    while (server->Read(std::span(&ch, 1)).has_value() && ch != '\n') {
    }
    ASSERT_TRUE(server->Write(c.tail));
    server->CloseWrite();
    auto r = waiting.get();
    ASSERT_FALSE(r) << c.name;
    const std::string text = r.error().Message();
    EXPECT_EQ(text.find(hex.substr(0, 8)), std::string::npos) << c.name << ": " << text.substr(0, 200);
    EXPECT_LT(text.size(), 2000u) << c.name;
    EXPECT_NE(text.find("bytes in all)"), std::string::npos) << c.name << ": " << text.substr(0, 200);
    client.Close();
  }
}

// Close of a joined stream: both halves closed, the writer's failure first.
TEST(JsonRpcTest, RwCloserReportsTheWritersFailureFirst) {
  struct closer final : ReadCloser, WriteCloser {
    Error err;
    bool closed = false;
    explicit closer(Error e) : err(std::move(e)) {}
    std::expected<size_t, Error> Read(std::span<char>) override { return std::unexpected(ErrEOF); }
    std::expected<size_t, Error> Write(std::string_view p) override { return p.size(); }
    Error Close() override {
      closed = true;
      return err;
    }
  };
  const Error r = Error::New("reader"), w = Error::New("writer");
  struct Case {
    Error readErr, writeErr, want;
  } cases[] = {{Error(), Error(), Error()}, {r, Error(), r}, {Error(), w, w}, {r, w, w}};
  for (const auto& c : cases) {
    auto rd = std::make_unique<closer>(c.readErr);
    auto wr = std::make_unique<closer>(c.writeErr);
    closer *rp = rd.get(), *wp = wr.get();
    rwCloser rw(std::move(rd), std::move(wr));
    EXPECT_EQ(rw.Close(), c.want);
    EXPECT_TRUE(rp->closed && wp->closed);
  }
}

TEST(JsonRpcTest, RegisterNameChecksItsService) {
  RPCServer server;
  EXPECT_FALSE(server.RegisterName("appsvc", {{"Start", echo}}));
  EXPECT_EQ(server.RegisterName("appsvc", {{"Start", echo}}).Message(),
            "rpc: service already defined: appsvc");
  EXPECT_TRUE(server.RegisterName("", {{"Start", echo}}));
  EXPECT_TRUE(server.RegisterName("a.b", {{"Start", echo}}));
  EXPECT_TRUE(server.RegisterName("empty", {}));
  EXPECT_TRUE(server.RegisterName("nohandler", {{"Start", nullptr}}));
}

}  // namespace
}  // namespace wy::pie
