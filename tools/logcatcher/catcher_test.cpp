#include "tools/logcatcher/catcher.h"

#include <gtest/gtest.h>

#include <zstd.h>
#include <charconv>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/child_process.h"
#include "base/testing/temp_dir.h"
#include "logtail/id.h"
#include "net/conn.h"
#ifndef _WIN32
#include "net/tlsdial/tlsdial.h"
#endif

namespace wy::tools::logcatcher {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kCollection = "node.log.wyrelink.invalid";
constexpr std::string_view kBatch =
    "[{\"logtail\": {\"client_time\": \"2026-12-15T18:00:00Z\"}, \"text\": \"hello\"}\n,"
    "{\"text\": \"world\", \"v\":1}\n]";

// A fresh log identity: the upload path's private ID and the catcher's key.
struct Identity {
  Identity() : priv(*logtail::PrivateID::New()), pub(logtail::PublicID::Of(priv).String()) {}
  std::string path(std::string_view collection = kCollection) const {
    return Sprintf("/c/%s/%s", collection, priv.String());
  }
  logtail::PrivateID priv;
  std::string pub;
};

struct Reply {
  int status = 0;
  std::map<std::string, std::string> header;  // names in lower case
  std::string body;
};

std::string request(std::string_view method, std::string_view path, std::string_view body,
                    const std::vector<std::string>& headers = {}) {
  std::string out = Sprintf("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n", method, path);
  for (const auto& h : headers) out += h + "\r\n";
  if (!body.empty() || method == "POST") out += Sprintf("Content-Length: %d\r\n", body.size());
  return out + "\r\n" + std::string(body);
}

// A client over plain connections, reading one answer at a time.
class Client {
 public:
  explicit Client(std::unique_ptr<net::Conn> c) : c_(std::move(c)) {
    c_->SetReadDeadline(std::chrono::steady_clock::now() + seconds(30));
  }
  static Client Dial(const Catcher& c) {
    auto conn = net::DialTCP("127.0.0.1", c.Port());
    EXPECT_TRUE(conn.has_value());
    return Client(std::move(*conn));
  }
  bool Send(std::string_view raw) { return c_->Write(raw).has_value(); }
  // The next answer; an error when the connection ends first.
  std::expected<Reply, Error> Read() {
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
      if (Error err = fill()) return std::unexpected(err);
    }
    Reply r;
    std::string_view head = std::string_view(in_).substr(0, end);
    std::from_chars(head.data() + 9, head.data() + 12, r.status);
    for (size_t at = head.find("\r\n"); at != std::string_view::npos;) {
      size_t next = head.find("\r\n", at + 2);
      std::string_view line = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
      size_t colon = line.find(':');
      std::string name(line.substr(0, colon));
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      r.header[name] = std::string(line.substr(colon + 2));
      at = next;
    }
    in_.erase(0, end + 4);
    size_t len = std::stoul(r.header["content-length"]);
    while (in_.size() < len) {
      if (Error err = fill()) return std::unexpected(err);
    }
    r.body = in_.substr(0, len);
    in_.erase(0, len);
    return r;
  }
  std::expected<Reply, Error> Do(std::string_view raw) {
    if (!Send(raw)) return std::unexpected(Error::New("write failed"));
    return Read();
  }
  // Whether the server ended the connection (after any answers read).
  bool Ended() {
    Error err = fill();
    return err && !Is(err, net::ErrTimeout);
  }

 private:
  Error fill() {
    std::array<char, 4096> buf;
    auto n = c_->Read(buf);
    if (!n) return n.error();
    in_.append(buf.data(), *n);
    return {};
  }
  std::unique_ptr<net::Conn> c_;
  std::string in_;
};

std::string compress(std::string_view s) {
  std::string out(ZSTD_compressBound(s.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), s.data(), s.size(), 3));
  return out;
}

// ---- requests: good ones kept, bad ones refused with a reason ----

struct RequestCase {
  std::string name;
  std::function<std::string(const Identity&)> raw;  // the whole request
  int status;
  int records;              // kept for the identity afterwards
  std::string reason = "";  // part of the answer's body
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, AnswersAndKeeps) {
  const RequestCase& tc = GetParam();
  Catcher c({});
  ASSERT_FALSE(c.Start());
  Identity id;
  Client cl = Client::Dial(c);
  auto r = cl.Do(tc.raw(id));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->status, tc.status) << r->body;
  EXPECT_NE(r->body.find(tc.reason), std::string::npos) << r->body;
  EXPECT_EQ(c.Records(id.pub).size(), static_cast<size_t>(tc.records));
  EXPECT_EQ(c.Requests(), 1);
}

std::vector<RequestCase> requestCases() {
  auto post = [](std::string body, std::vector<std::string> headers = {}) {
    return [body, headers](const Identity& id) { return request("POST", id.path(), body, headers); };
  };
  auto postTo = [](std::string path) {
    return [path](const Identity&) { return request("POST", path, kBatch); };
  };
  std::vector<RequestCase> cases = {
      {"Plain", post(std::string(kBatch)), 200, 2},
      {"QueryIgnored", [](const Identity& id) { return request("POST", id.path() + "?x=1", kBatch); }, 200,
       2},
      {"EmptyBatch", post("[]"), 200, 0},
      {"ControlBytesAndBadUTF8InText", post("[{\"text\": \"a\x01 b\xff c\xc3\xa9\"}\n]"), 200, 1},
      {"NotJSON", post("[{\"text\": hello}]"), 400, 0, "not JSON"},
      {"Object", post("{\"text\": \"hello\"}"), 400, 0, "not a JSON array"},
      {"ArrayOfStrings", post("[{\"text\": \"a\"}, \"b\"]"), 400, 0, "record 1 is not a JSON object"},
      {"UnknownEncoding", post(std::string(kBatch), {"Content-Encoding: br"}), 400, 0, "Content-Encoding"},
      {"ShortPrivateID", postTo(Sprintf("/c/%s/%s", kCollection, std::string(63, 'a'))), 400, 0,
       "64 hexadecimal"},
      {"PrivateIDNotHex", postTo(Sprintf("/c/%s/%s", kCollection, std::string(64, 'g'))), 400, 0,
       "64 hexadecimal"},
      {"NoPrivateID", postTo(Sprintf("/c/%s", kCollection)), 400, 0, "want /c/"},
      {"CollectionWithSpace", postTo(Sprintf("/c/a%%20b/%s", std::string(64, 'a'))), 400, 0,
       "bad collection"},
      {"CollectionEmptyPart", postTo(Sprintf("/c/a..b/%s", std::string(64, 'a'))), 400, 0, "bad collection"},
      {"OtherPath", postTo("/upload"), 404, 0},
      {"Get", [](const Identity& id) { return request("GET", id.path(), ""); }, 405, 0},
      {"NoContentLength",
       [](const Identity& id) { return Sprintf("POST %s HTTP/1.1\r\nHost: x\r\n\r\n", id.path()); }, 411, 0},
      {"Chunked",
       [](const Identity& id) {
         return Sprintf("POST %s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n\r\n",
                        id.path());
       },
       501, 0},
      // The body is never sent: the head alone is refused.
      {"HugeBody",
       [](const Identity& id) {
         return Sprintf("POST %s HTTP/1.1\r\nContent-Length: %d\r\n\r\n", id.path(), kDefaultMaxBody + 1);
       },
       413, 0},
  };
  const std::string z = compress(kBatch);
  const std::string len = Sprintf("Orig-Content-Length: %d", kBatch.size());
  cases.push_back({"Zstd", post(z, {"Content-Encoding: zstd", len}), 200, 2});
  cases.push_back({"ZstdOrigLengthShort",
                   post(z, {"Content-Encoding: zstd", Sprintf("Orig-Content-Length: %d", kBatch.size() - 1)}),
                   400, 0, "bad zstd body"});
  cases.push_back({"ZstdOrigLengthLong",
                   post(z, {"Content-Encoding: zstd", Sprintf("Orig-Content-Length: %d", kBatch.size() + 1)}),
                   400, 0, "does not match"});
  cases.push_back({"ZstdNoOrigLength", post(z, {"Content-Encoding: zstd"}), 400, 0, "Orig-Content-Length"});
  cases.push_back(
      {"ZstdBadFrame", post("not a frame at all", {"Content-Encoding: zstd", len}), 400, 0, "bad zstd body"});
  cases.push_back(
      {"ZstdHugeOrigLength",
       post(z, {"Content-Encoding: zstd", Sprintf("Orig-Content-Length: %d", kDefaultMaxBody + 1)}), 413, 0});
  cases.push_back({"ZstdNotJSON",
                   post(compress("[nope]"), {"Content-Encoding: zstd", "Orig-Content-Length: 6"}), 400, 0,
                   "not JSON"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Catcher, RequestTest, ::testing::ValuesIn(requestCases()),
                         [](const auto& info) { return info.param.name; });

TEST(CatcherTest, RecordsAreKeptAsSentOnePerLine) {
  Catcher c({});
  ASSERT_FALSE(c.Start());
  Identity id;
  auto r =
      Client::Dial(c).Do(request("POST", id.path(), "[{\"text\": \"tab\\there \\\"q\\\" \x01\xff\"}\n]"));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->status, 200) << r->body;
  // Members keep their order; raw control bytes and stray bytes, which the
  // uploader copies unchanged, arrive as escapes and U+FFFD.
  auto recs = c.Records(id.pub);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], "{\"text\":\"tab\\there \\\"q\\\" \\u0001\xEF\xBF\xBD\"}");
  EXPECT_EQ(c.LogIDs(), std::vector<std::string>{id.pub});
}

TEST(CatcherTest, TolerantLeavesJSONAloneAndMendsStrings) {
  struct {
    std::string in, want;
  } cases[] = {
      {"[{\"a\": \"b\\\"c\"}, 1, \"\\u0001\"]", "[{\"a\": \"b\\\"c\"}, 1, \"\\u0001\"]"},
      {"[\"\t\n\"]", "[\"\\u0009\\u000a\"]"},
      {"[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]"},
      {"[\"\xc3\"]", "[\"\xEF\xBF\xBD\"]"},                                  // cut short before the quote
      {"[\"\xed\xa0\x80\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},  // a surrogate
      {"[\"\xc0\xaf\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},                  // overlong
      {"[1\x01]", "[1\x01]"},  // outside strings: left to the parser
  };
  for (const auto& tc : cases) EXPECT_EQ(Tolerant(tc.in), tc.want) << tc.in;
}

// ---- faults ----

TEST(CatcherTest, FailNextAnswersTheStatusThenKeeps) {
  Catcher c({});
  ASSERT_FALSE(c.Start());
  Identity id;
  c.FailNext(2, 503);
  Client cl = Client::Dial(c);
  for (int want : {503, 503, 200}) {
    auto r = cl.Do(request("POST", id.path(), kBatch));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, want);
  }
  Counts n = c.CountsFor(id.pub);
  EXPECT_EQ(n.requests, 3);
  EXPECT_EQ(n.batches, 1);
  EXPECT_EQ(n.records, 2);
}

TEST(CatcherTest, FailForLastsUntilHealed) {
  Catcher c({});
  ASSERT_FALSE(c.Start());
  Identity id;
  c.FailFor(std::chrono::hours(1), 400);
  Client cl = Client::Dial(c);
  for (int i = 0; i < 3; i++) EXPECT_EQ(cl.Do(request("POST", id.path(), kBatch))->status, 400);
  c.Heal();
  EXPECT_EQ(cl.Do(request("POST", id.path(), kBatch))->status, 200);
  EXPECT_EQ(c.CountsFor(id.pub).records, 2);
}

TEST(CatcherTest, OptionsFaultsStartWithTheCatcher) {
  Options o;
  o.failCount = 1;
  o.failStatus = 429;
  o.dropCount = 1;
  Catcher c(o);
  ASSERT_FALSE(c.Start());
  Identity id;
  // Drops come first, then failures, each used up by the request it hits.
  Client first = Client::Dial(c);
  ASSERT_TRUE(first.Send(request("POST", id.path(), kBatch)));
  EXPECT_TRUE(first.Ended());
  Client cl = Client::Dial(c);
  EXPECT_EQ(cl.Do(request("POST", id.path(), kBatch))->status, 429);
  EXPECT_EQ(cl.Do(request("POST", id.path(), kBatch))->status, 200);
  EXPECT_EQ(c.CountsFor(id.pub).requests, 3);
}

TEST(CatcherTest, DropClosesUnansweredAndKeepsNothing) {
  Catcher c({});
  ASSERT_FALSE(c.Start());
  Identity id;
  c.DropFor(std::chrono::hours(1));
  for (int i = 0; i < 2; i++) {
    Client cl = Client::Dial(c);
    ASSERT_TRUE(cl.Send(request("POST", id.path(), kBatch)));
    EXPECT_TRUE(cl.Ended());
  }
  EXPECT_TRUE(c.Records(id.pub).empty());
  c.Heal();
  EXPECT_EQ(Client::Dial(c).Do(request("POST", id.path(), kBatch))->status, 200);
  EXPECT_EQ(c.CountsFor(id.pub).requests, 3);
}

TEST(CatcherTest, DelayHoldsTheAnswerAndCloseCutsItShort) {
  Catcher c({});
  ASSERT_FALSE(c.Start());
  Identity id;
  c.SetDelay(milliseconds(300));
  Client cl = Client::Dial(c);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = cl.Do(request("POST", id.path(), kBatch));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(300));

  // A request held for an hour: Close ends it without an answer.
  c.SetDelay(std::chrono::hours(1));
  ASSERT_TRUE(cl.Send(request("POST", id.path(), kBatch)));
  ASSERT_TRUE(c.WaitFor(id.pub, "world", seconds(1)));  // the first batch is in
  std::jthread closer([&] {
    // Close must not wait out the delay; the test's own timeout catches a hang.
    EXPECT_TRUE(c.WaitRequests(2, seconds(30)));
    c.Close();
  });
  EXPECT_TRUE(cl.Ended());
  EXPECT_EQ(c.CountsFor(id.pub).batches, 1);
}

// ---- connections ----

TEST(CatcherTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  Catcher c({});
  ASSERT_FALSE(c.Start());
  Identity a, b;
  Client cl = Client::Dial(c);
  // Two requests written at once are answered in order.
  ASSERT_TRUE(cl.Send(request("POST", a.path(), kBatch) + request("POST", b.path(), "[{\"text\":\"x\"}]")));
  for (int i = 0; i < 2; i++) {
    auto r = cl.Read();
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->header.contains("connection"));
  }
  EXPECT_EQ(c.Records(a.pub).size(), 2u);
  EXPECT_EQ(c.Records(b.pub).size(), 1u);
  // A refused request does not end the connection either.
  EXPECT_EQ(cl.Do(request("POST", "/c/x/y", "[]"))->status, 400);
  EXPECT_EQ(cl.Do(request("POST", a.path(), kBatch))->status, 200);

  // "Connection: close" and plain HTTP/1.0 end it after the answer.
  auto r = cl.Do(request("POST", a.path(), kBatch, {"Connection: close"}));
  EXPECT_EQ(r->header["connection"], "close");
  EXPECT_TRUE(cl.Ended());
  Client old = Client::Dial(c);
  r = old.Do(Sprintf("POST %s HTTP/1.0\r\nContent-Length: 2\r\n\r\n[]", a.path()));
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(old.Ended());
  EXPECT_EQ(c.Requests(), 6);
}

TEST(CatcherTest, WaitForSeesRecordsThatArriveLater) {
  Catcher c({});
  ASSERT_FALSE(c.Start());
  Identity id;
  EXPECT_FALSE(c.WaitFor(id.pub, "hello", milliseconds(10)));
  std::jthread poster([&] { Client::Dial(c).Do(request("POST", id.path(), kBatch)); });
  EXPECT_TRUE(c.WaitFor(id.pub, "\"text\":\"world\"", seconds(30)));
  EXPECT_EQ(c.Count(id.pub, "\"text\""), 2);
}

TEST(CatcherTest, DirHoldsOneJSONLinePerRecord) {
  testing::TempDir tmp;
  Options o;
  o.dir = tmp.path() + "/records";  // made by Start
  Catcher c(o);
  ASSERT_FALSE(c.Start());
  Identity id;
  Client cl = Client::Dial(c);
  ASSERT_EQ(cl.Do(request("POST", id.path(), kBatch))->status, 200);
  ASSERT_EQ(cl.Do(request("POST", id.path(), "[{\"text\":\"third\"}\n]"))->status, 200);
  auto text = ReadFile(o.dir + "/" + id.pub + ".jsonl");
  ASSERT_TRUE(text.has_value());
  std::string want;
  for (const auto& r : c.Records(id.pub)) want += r + "\n";
  EXPECT_EQ(*text, want);
  EXPECT_EQ(c.Records(id.pub).size(), 3u);
  for (const auto& r : c.Records(id.pub)) EXPECT_TRUE(nlohmann::json::parse(r).is_object()) << r;
}

TEST(CatcherTest, ParseArgsTakesEveryOptionAndNamesTheBadOne) {
  std::vector<std::string> args = {"--port=9",     "--dir",  "d",          "--fail-status", "503",
                                   "--fail-count", "2",      "--fail-for", "1.5",           "--drop-count=3",
                                   "--drop-for",   "0.5",    "--delay",    "0.25",          "--max-body",
                                   "100",          "--cert", "c.pem",      "--key",         "k.pem"};
  auto a = ParseArgs(args);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(a->opts.port, 9);
  EXPECT_EQ(a->opts.dir, "d");
  EXPECT_EQ(a->opts.failStatus, 503);
  EXPECT_EQ(a->opts.failCount, 2);
  EXPECT_EQ(a->opts.failFor, milliseconds(1500));
  EXPECT_EQ(a->opts.dropCount, 3);
  EXPECT_EQ(a->opts.dropFor, milliseconds(500));
  EXPECT_EQ(a->opts.delay, milliseconds(250));
  EXPECT_EQ(a->opts.maxBody, 100u);
  EXPECT_EQ(a->opts.certFile, "c.pem");

  struct {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"--fail-status", "200"}, "invalid value \"200\" for --fail-status"},
      {{"--delay", "-1"}, "invalid value \"-1\" for --delay"},
      {{"--port"}, "option --port needs a value"},
      {{"--colour", "red"}, "unknown option \"--colour\""},
      {{"--cert", "c.pem"}, "--cert and --key go together"},
  };
  for (const auto& tc : bad) {
    auto r = ParseArgs(tc.args);
    ASSERT_FALSE(r.has_value()) << tc.err;
    EXPECT_NE(r.error().Message().find(tc.err), std::string::npos) << r.error().Message();
  }
}

#ifndef _WIN32
// ---- HTTPS ----

TEST(CatcherTest, HTTPSWithTheTestAuthority) {
  testing::TempDir tmp;
  testing::ProcessOptions po;
  po.args = {WY_TESTPKI, tmp.path()};
  auto pki = testing::ChildProcess::Start("/bin/bash", po);
  ASSERT_TRUE(pki.has_value());
  auto code = (*pki)->Wait(seconds(60));
  ASSERT_TRUE(code.has_value());
  ASSERT_EQ(*code, 0);

  Options o;
  o.certFile = tmp.path() + "/server.pem";
  o.keyFile = tmp.path() + "/server.key";
  Catcher c(o);
  ASSERT_FALSE(c.Start());
  EXPECT_EQ(c.URL(), Sprintf("https://127.0.0.1:%d", c.Port()));
  Identity id;
  // The upload path's own TLS client, trusting the test authority.
  auto tlsTo = [&](const std::string& ca) {
    return net::tlsdial::Client(
        *net::DialTCP("127.0.0.1", c.Port()),
        {.ServerName = "127.0.0.1", .ExtraRootsPEM = *ReadFile(tmp.path() + "/" + ca)});
  };
  auto conn = tlsTo("ca.pem");
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  Client cl(std::move(*conn));
  for (int i = 0; i < 2; i++) EXPECT_EQ(cl.Do(request("POST", id.path(), kBatch))->status, 200);
  EXPECT_EQ(c.Records(id.pub).size(), 4u);

  // A client that trusts another authority does not get through.
  auto other = tlsTo("untrusted.pem");
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().Message().find("certificate"), std::string::npos) << other.error().Message();

  Options bad = o;
  bad.keyFile = tmp.path() + "/wrongname.key";
  EXPECT_TRUE(Catcher(bad).Start());  // the key is not the certificate's
}
#endif

}  // namespace
}  // namespace wy::tools::logcatcher
