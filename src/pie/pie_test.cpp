// The link with real child processes: this test program starts itself as the
// child, which runs the disabled test PieChild.DISABLED_Run in the mode named
// after the gtest flags (gtest's brief mode keeps its standard output clean
// for the link).

#include "pie/pie_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include "base/event.h"
#include "base/exit.h"
#include "base/io.h"
#include "types/jsonx/jsonx.h"

namespace wy::pie::testing {

std::string readAll(Reader& r) {
  std::string out;
  char buf[4096];
  while (auto n = r.Read(buf)) out.append(buf, *n);
  return out;
}

namespace {

// The child's standard error is a text stream on Windows ("\r\n").
std::string lines(std::string s) {
  std::erase(s, '\r');
  return s;
}

}  // namespace

namespace {

const char* kChildFilter = "--gtest_filter=PieChild.DISABLED_Run";

std::unique_ptr<ReadCloser>& stdinStream() {
  static auto* s = new std::unique_ptr<ReadCloser>(Stdin());
  return *s;
}

}  // namespace

void writeLine(const std::string& line) {
  static auto* out = Stdout().release();
  ASSERT_TRUE(out->Write(line + "\n"));
}

std::string readLine() {
  std::string line;
  char c;
  while (stdinStream()->Read(std::span(&c, 1)).has_value() && c != '\n') line.push_back(c);
  return line;
}

std::unique_ptr<Server> startChild(const std::string& mode, const std::vector<std::string>& args,
                                   std::optional<OSFile> errStream) {
  std::vector<std::string> all{"--gtest_brief=1", "--gtest_also_run_disabled_tests", kChildFilter, mode};
  all.insert(all.end(), args.begin(), args.end());
  auto s = StartConsumer(errStream.value_or(StderrFile()), selfPath(), all);
  EXPECT_TRUE(s) << (s ? "" : s.error().Message());
  return s ? std::move(*s) : nullptr;
}

namespace {

// The child's side of t.Report: the parent has the text once this returns.
void report(const std::string& text) {
  std::string line = R"({"method":"t.Report","params":[)";
  types::jsonx::AppendQuoted(line, text);
  line += R"(],"id":1000})";
  writeLine(line);
  readLine();
}

void ready() {
  writeLine(R"({"method":"t.Ready","params":[{}],"id":999})");
  readLine();
}

// The kind of a client's failure, for the report.
std::string kind(const std::expected<std::string, Error>& r) {
  if (r) return "ok " + *r;
  if (Is(r.error(), ErrEOF)) return "EOF";
  return r.error().Message();
}

int runChild(const std::string& mode, const std::vector<std::string>& args) {
  if (mode == "bytes") {
    writeLine(R"({"method":"t.Logout","params":[false],"id":7})");
    report(readLine());
    return 0;
  }
  if (mode == "client") {
    auto client = NewConsumerCodec();
    auto gated = std::async(std::launch::async, [&] { return client->Call("t.Gated", "\"g\""); });
    std::vector<std::future<std::expected<std::string, Error>>> calls;
    for (int i = 0; i < 6; i++) {
      calls.push_back(
          std::async(std::launch::async, [&, i] { return client->Call("t.Echo", std::to_string(i)); }));
    }
    std::string got;
    for (auto& c : calls) got += kind(c.get()) + ";";
    got += kind(client->Call("t.Open", "\"g\"")) + ";";
    got += kind(gated.get()) + ";";
    got += kind(client->Call("t.Missing", "{}"));
    std::string quoted;
    types::jsonx::AppendQuoted(quoted, got);
    (void)client->Call("t.Report", quoted);
    return 0;
  }
  if (mode == "eofkinds") {
    std::signal(SIGINT, SIG_IGN);  // let it report after the parent closed the link
    auto client = NewConsumerCodec();
    auto first = client->Call("t.Hold", "{}");
    auto later = client->Call("t.Hold", "{}");
    const std::string line = "first=" + kind(first) + " later=" + kind(later) + "\n";
    (void)Stderr().Write(line);
    return 0;
  }
  if (mode == "garbage" || mode == "hugeline") {
    writeLine(mode == "garbage" ? "garbage" : std::string(kMaxLineBytes + 1, 'x'));
    readAll(*stdinStream());
    return 0;
  }
  if (mode == "midrequest") {
    static auto* out = Stdout().release();
    (void)out->Write(R"({"method":"t.Echo","par)");
    return 0;
  }
  if (mode == "exit-on-eof") {
    ready();
    readAll(*stdinStream());
    return 0;
  }
  if (mode == "stderr") {
    (void)Stderr().Write("to stderr\n");
    return 0;
  }
  if (auto code = platformChild(mode, args)) return *code;
  std::fprintf(stderr, "unknown child mode %s\n", mode.c_str());
  return 2;
}

TEST(PieChild, DISABLED_Run) {
  auto args = ownArgs();
  auto it = std::find(args.begin(), args.end(), kChildFilter);
  ASSERT_TRUE(it != args.end() && it + 1 != args.end());
  const int code = runChild(*(it + 1), std::vector<std::string>(it + 2, args.end()));
  Exit(code);
}

}  // namespace

linked::linked(const std::string& mode, const std::vector<std::string>& args,
               std::optional<OSFile> errStream) {
  server = startChild(mode, args, errStream);
  if (!server) return;
  auto gate = [this](std::string_view k) {
    std::lock_guard lock(mu);
    return gates[std::string(k)];
  };
  EXPECT_FALSE(
      server->RegisterName("t",
                           {{"Report",
                             [this](const Context&, std::string_view p) -> std::expected<std::string, Error> {
                               std::string text;
                               EXPECT_FALSE(types::jsonx::DecodeText(p, text));
                               std::lock_guard lock(mu);
                               reports.push_back(text);
                               return "{}";
                             }},
                            {"Ready",
                             [this](const Context&, std::string_view) -> std::expected<std::string, Error> {
                               isReady.Set();
                               return "{}";
                             }},
                            {"Logout",
                             [](const Context&, std::string_view p) -> std::expected<std::string, Error> {
                               if (p != "false") return std::unexpected(Error::New("want false"));
                               return "{}";
                             }},
                            {"Echo",
                             [](const Context&, std::string_view p) -> std::expected<std::string, Error> {
                               return std::string(p);
                             }},
                            {"Gated",
                             [gate](const Context&, std::string_view p) -> std::expected<std::string, Error> {
                               gate(p).Wait();
                               return "\"opened\"";
                             }},
                            {"Open",
                             [gate](const Context&, std::string_view p) -> std::expected<std::string, Error> {
                               gate(p).Set();
                               return "true";
                             }},
                            {"Hold",
                             [this](const Context& ctx,
                                    std::string_view) -> std::expected<std::string, Error> {
                               held.Set();
                               ctx.Done().Wait();
                               return std::unexpected(ctx.Err());
                             }}}));
  loop = std::thread([this] { server->ServeCodec(); });
}

namespace {

TEST(PieTest, ReplyBytesOnTheChildsInput) {
  linked c("bytes");
  ASSERT_TRUE(c.server);
  c.served();
  EXPECT_EQ(c.got(), std::vector<std::string>{R"({"id":7,"result":{},"error":null})"});
  c.server->Wait();
}

TEST(PieTest, ClientCallsOfTheChild) {
  linked c("client");
  ASSERT_TRUE(c.server);
  EXPECT_GT(c.server->Getpid(), 0u);
  c.served();
  EXPECT_EQ(c.got(), std::vector<std::string>{"ok 0;ok 1;ok 2;ok 3;ok 4;ok 5;ok true;ok \"opened\";"
                                              "rpc: can't find method t.Missing"});
}

// Whatever the child sends, the serve loop returns; the link is then closed.
TEST(PieTest, BadInputFromTheChildEndsServing) {
  for (const char* mode : {"garbage", "hugeline", "midrequest"}) {
    linked c(mode);
    ASSERT_TRUE(c.server);
    c.served();
    EXPECT_TRUE(c.got().empty()) << mode;
    c.server->Close();
    c.server->Wait();
  }
}

// The parent ends the link while the child's call waits: that call fails with
// the unexpected end of the stream, later ones as shut down.
TEST(PieTest, ChildSeesTheLinkEnd) {
  auto errs = makeErrPipe();
  linked c("eofkinds", {}, errs.write);
  ASSERT_TRUE(c.server);
  errs.closeWrite();
  c.held.Wait();
  c.server->Close();
  c.served();
  EXPECT_EQ(lines(readAll(*errs.read)), "first=unexpected EOF later=connection is shut down\n");
  c.server->Wait();
}

TEST(PieTest, ChildWritesToTheGivenErrorStream) {
  auto errs = makeErrPipe();
  auto s = startChild("stderr", {}, errs.write);
  ASSERT_TRUE(s);
  errs.closeWrite();
  EXPECT_EQ(lines(readAll(*errs.read)), "to stderr\n");
  s->Wait();
  s->Close();
  EXPECT_EQ(s->Close(), s->Close()) << "closing again is harmless";
}

TEST(PieTest, MissingProgramFails) {
  auto s = StartConsumer(StderrFile(), selfPath() + "-missing", {});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("-missing"), std::string::npos) << s.error().Message();
}

}  // namespace
}  // namespace wy::pie::testing
