/*
 * Runs ReadMsg and WriteMsg against in-memory streams that can split, stall, cut short or fail at
 * a chosen point. The fake reader and writer let a test fix where the stream breaks and then check
 * the error text, the bytes consumed and the writes made. The last test sends from several threads
 * into a writer that yields between bytes, then reads the collected stream back to see that each
 * message arrived whole.
 */
#include "ipn/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace wy::ipn {
namespace {

// Hands out its bytes at most chunk at a time, then ends with end (ErrEOF by default).
class FakeReader : public Reader {
 public:
  // The default chunk is larger than any data used here, so it sets no limit; a chunk of 1 forces
  // ReadMsg to put both length and body together from many reads.
  explicit FakeReader(std::string data, size_t chunk = 1 << 30, Error end = ErrEOF)
      : data_(std::move(data)), chunk_(chunk), end_(std::move(end)) {}
  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (pos_ == data_.size()) {
      // Zero bytes without an error is what makes ReadMsg stop and report a count instead of an
      // end of stream.
      if (!end_) return 0;  // a stalled reader
      return std::unexpected(end_);
    }
    const size_t n = std::min({p.size(), chunk_, data_.size() - pos_});
    std::memcpy(p.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Tells how many bytes were consumed, which shows whether a body was touched.
  size_t pos() const { return pos_; }

 private:
  std::string data_;
  size_t chunk_;
  Error end_;
  size_t pos_ = 0;
};

// Records every write; can be told to write less than asked or to fail.
class FakeWriter : public Writer {
 public:
  // The full text is recorded before any failure or short count is reported, so writes shows what
  // was attempted, not what was accepted.
  std::expected<size_t, Error> Write(std::string_view p) override {
    writes.emplace_back(p);
    if (fail) return std::unexpected(fail);
    if (limit && p.size() > *limit) return *limit;
    return p.size();
  }
  std::vector<std::string> writes;
  Error fail;
  std::optional<size_t> limit;
};

// Lowest byte first, so header(5) is the bytes 5, 0, 0, 0. It is built apart from WriteMsg, so a
// change of byte order there would show.
std::string header(uint32_t n) {
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)};
}

TEST(MessageTest, RoundTripInSmallPiecesThenEndOfStream) {
  FakeWriter w;
  // The empty message in the middle is sent as a zero length with no body write, and must come
  // back as an empty string, not as the end of the stream.
  for (std::string_view m : {"{}", "", "{\"Version\":\"1.2\"}"}) ASSERT_FALSE(WriteMsg(w, m));
  std::string stream;
  for (const auto& s : w.writes) stream += s;
  EXPECT_EQ(stream.substr(0, 6), header(2) + "{}");

  FakeReader r(stream, 1);
  EXPECT_EQ(ReadMsg(r).value(), "{}");
  EXPECT_EQ(ReadMsg(r).value(), "");
  EXPECT_EQ(ReadMsg(r).value(), "{\"Version\":\"1.2\"}");
  auto end = ReadMsg(r);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), ErrEOF);
}

TEST(MessageTest, LengthLimit) {
  std::string big(kMaxMessageSize, 'x');
  FakeReader ok(header(kMaxMessageSize) + big);
  EXPECT_EQ(ReadMsg(ok).value().size(), kMaxMessageSize);

  // One byte above the limit, with the whole body available, so the refusal can come only from the
  // length.
  FakeReader tooBig(header(kMaxMessageSize + 1) + big + "x");
  auto got = ReadMsg(tooBig);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "ipn.Read: message too large: 10485761 bytes");
  EXPECT_EQ(tooBig.pos(), 4u) << "no body may be read";

  FakeWriter w;
  EXPECT_FALSE(WriteMsg(w, big));
  big.push_back('x');
  EXPECT_EQ(WriteMsg(w, big).Message(), "ipn.Write: message too large: 10485761 bytes");
  // Both writes belong to the accepted message before it: its length and its body.
  EXPECT_EQ(w.writes.size(), 2u) << "nothing written for the refused message";
}

TEST(MessageTest, WhereTheStreamEnds) {
  const Error reset = Error::New("connection reset");
  struct Case {
    const char* name;
    std::string data;
    Error end;
    std::string want;  // error text
  };
  // Each row ends the data at one point and names the error to expect. An end of stream is a plain
  // EOF only before the first length byte; other errors pass through, and the empty Error{} makes
  // the reader stall.
  const Case cases[] = {
      {"at a boundary", "", ErrEOF, "EOF"},
      {"inside the length", header(5).substr(0, 2), ErrEOF, "unexpected EOF"},
      {"right after the length", header(5), ErrEOF, "unexpected EOF"},
      {"inside the body", header(5) + "ab", ErrEOF, "unexpected EOF"},
      {"error in the length", header(5).substr(0, 3), reset, "connection reset"},
      {"error in the body", header(5) + "ab", reset, "connection reset"},
      {"stalled in the body", header(5) + "ab", Error{}, "ipn.Read: expected 5 bytes, got 2"},
  };
  for (const auto& c : cases) {
    FakeReader r(c.data, 1, c.end);
    auto got = ReadMsg(r);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  }
  // The table compares texts only; this compares the error itself.
  FakeReader r(header(5) + "ab", 1, reset);
  EXPECT_EQ(ReadMsg(r).error(), reset) << "stream errors come back unchanged";
}

TEST(MessageTest, WriteErrors) {
  {
    FakeWriter w;
    // One less than the 4 length bytes, so the first write already falls short.
    w.limit = 3;
    EXPECT_EQ(WriteMsg(w, "hello").Message(), "ipn.Write: short write: 3 bytes (wanted 4)");
  }
  {
    FakeWriter w;
    // The length just fits, so the 5-byte body is the write that falls short.
    w.limit = 4;
    EXPECT_EQ(WriteMsg(w, "hello").Message(), "ipn.Write: short write: 4 bytes (wanted 5)");
    EXPECT_EQ(w.writes, (std::vector<std::string>{header(5), "hello"})) << "length and body in two writes";
  }
  {
    FakeWriter w;
    w.fail = ErrClosed;
    EXPECT_EQ(WriteMsg(w, "hello"), ErrClosed);
  }
}

// A connection that takes a byte at a time and lets other tasks run between
// bytes, so any interleaving of two senders would show.
class SlowWriter : public Writer {
 public:
  // The lock is held for one byte at a time. It protects the string but does not keep two Write
  // calls apart, so that is left to WriteMsg.
  std::expected<size_t, Error> Write(std::string_view p) override {
    for (char c : p) {
      {
        std::lock_guard lock(mu_);
        data_.push_back(c);
      }
      std::this_thread::yield();
    }
    return p.size();
  }
  std::string data() {
    std::lock_guard lock(mu_);
    return data_;
  }

 private:
  std::mutex mu_;
  std::string data_;
};

TEST(MessageTest, ConcurrentSendersDoNotInterleave) {
  SlowWriter w;
  constexpr int kSenders = 4, kEach = 20;
  {
    // The threads are joined when this block ends, so the stream is complete before it is read.
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&w, s] {
        // Length and letter both follow from the sender: sender 2 sends twelve times 'c'. A
        // message's length thus tells which text to expect.
        const std::string msg(static_cast<size_t>(10 + s), static_cast<char>('a' + s));
        for (int i = 0; i < kEach; ++i) ASSERT_FALSE(WriteMsg(w, msg));
      });
    }
  }
  FakeReader r(w.data());
  for (int i = 0; i < kSenders * kEach; ++i) {
    auto msg = ReadMsg(r);
    ASSERT_TRUE(msg) << msg.error().Message();
    // Keeps the subtraction below from wrapping around.
    ASSERT_GE(msg->size(), 10u);
    const size_t s = msg->size() - 10;
    EXPECT_EQ(*msg, std::string(10 + s, static_cast<char>('a' + s)));
  }
  // After all 80 messages nothing may be left over.
  EXPECT_EQ(ReadMsg(r).error(), ErrEOF);
}

}  // namespace
}  // namespace wy::ipn
