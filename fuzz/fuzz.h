#pragma once

// What the fuzz targets share: the fuzzer's bytes as a stream or a connection,
// a standard logger that says nothing, and the checks that stop a run.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/stdlog.h"
#include "types/jsonx/jsonx.h"

namespace wy::fuzz {

// Stops the run with a message the fuzzer shows beside the crashing input.
[[noreturn]] inline void Fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(std::min<size_t>(detail.size(), 2000)), detail.data());
  }
  std::abort();
}

inline void Check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

// Log lines of the code under test cost time and say nothing here.
class Discard final : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view p) override { return p.size(); }
};

inline void Quiet() { stdlog::SetOutput(std::make_shared<Discard>()); }

// The fuzzer's bytes, given out in pieces of at most chunk bytes the way a
// socket or pipe may cut them, then ErrEOF.
class BytesReader : public Reader {
 public:
  BytesReader(std::string_view data, size_t chunk) : data_(data), chunk_(std::max<size_t>(chunk, 1)) {}
  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (data_.empty()) return std::unexpected(ErrEOF);
    const size_t n = std::min({p.size(), chunk_, data_.size()});
    std::memcpy(p.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }
  bool Done() const { return data_.empty(); }

 private:
  std::string_view data_;
  size_t chunk_;
};

// Splits off the first byte as the piece size of a stream (1 to 256), so one
// input also tries the ways a message may arrive in parts.
inline std::pair<size_t, std::string_view> ChunkAndRest(const uint8_t* data, size_t size) {
  if (size == 0) return {1, {}};
  return {size_t{data[0]} + 1, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

inline std::string_view Text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The private keys that a text writes plainly ("privkey:" and 64 hex digits,
// any case), as lower-case hex: what no log line made from the text may show.
// A key whose digits the text also shows elsewhere, plainly or in its quoted
// form (where an escape such as \x10 adds digits), is left out: a log line
// may repeat those.
inline std::vector<std::string> PlainPrivateKeys(std::string_view text) {
  auto lower = [](std::string_view s) {
    std::string o(s);
    for (char& c : o) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return o;
  };
  const std::string t = lower(text);
  constexpr std::string_view kPrefix = "privkey:";
  std::vector<std::string> keys;
  std::string rest;  // the text without its key forms
  size_t done = 0;
  for (size_t at = t.find(kPrefix); at != std::string::npos; at = t.find(kPrefix, at + 1)) {
    size_t end = at + kPrefix.size();
    while (end < t.size() && std::isxdigit(static_cast<unsigned char>(t[end]))) end++;
    if (end - at - kPrefix.size() != 64) continue;
    keys.push_back(t.substr(at + kPrefix.size(), 64));
    if (at >= done) rest += t.substr(done, at - done);
    done = end;
  }
  rest += t.substr(std::min(done, t.size()));
  const std::string quoted = lower(Sprintf("%q", rest));
  std::erase_if(keys, [&](const std::string& k) {
    return rest.find(k) != std::string::npos || quoted.find(k) != std::string::npos;
  });
  return keys;
}

// Stops the run when logged shows one of keys (in either case).
inline void CheckNoKey(std::string_view what, const std::vector<std::string>& keys, std::string_view logged) {
  if (keys.empty()) return;
  std::string l(logged);
  for (char& c : l) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const auto& k : keys)
    if (l.find(k) != std::string::npos) Fail(std::string(what) + " shows a private key", logged);
}

// A standard logger that keeps what the code under test writes.
class Capture final : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view p) override {
    text.append(p);
    return p.size();
  }
  std::string text;
};

// A decoder and an encoder agree when the encoded form of a decoded value
// decodes again and encodes to the same text: a value survives being stored
// or passed on. decode(text) returns std::expected<T, Error>; encode(T) text.
template <class Decode, class Encode>
void CheckFixedPoint(std::string_view what, const std::string& encoded, Decode decode, Encode encode) {
  auto again = decode(encoded);
  if (!again)
    Fail(std::string(what) + ": its own encoding does not decode: " + again.error().Message(), encoded);
  const std::string second = encode(*again);
  if (second != encoded) {
    // Where they part, with some text before it.
    size_t at = 0;
    while (at < encoded.size() && at < second.size() && encoded[at] == second[at]) at++;
    const size_t from = at > 300 ? at - 300 : 0;
    Fail(std::string(what) + ": encoding changes on a second round, at byte " + std::to_string(at),
         encoded.substr(from, 600) + "\n  " + second.substr(from, 600));
  }
}

// A record with the program's JSON codec (ReadJSON, WriteJSON), read from a
// whole text and written compactly.
template <class T>
std::expected<T, Error> DecodeJSON(std::string_view text) {
  T v{};
  if (Error err = types::jsonx::DecodeText(text, v)) return std::unexpected(err);
  return v;
}

template <class T>
std::string EncodeJSON(const T& v) {
  std::string out;
  types::jsonx::Writer w(out);
  WriteJSON(w, v);
  return out;
}

}  // namespace wy::fuzz

// Every target is one program with this file included once: the code under
// test logs nothing while it is fuzzed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wy::fuzz::Quiet();
  return 0;
}
