#pragma once

// A small pull reader and a writer for the daemon's JSON records. Network maps
// reach 10 MiB, so records decode straight from the text into typed fields
// without an intermediate document, and encode straight into one string with
// the daemon's HTML-safe escaping (<, >, &, U+2028, U+2029 as \u sequences).
//
// The reader never recurses by itself (Skip is iterative); decoders recurse
// only as deep as their record types nest. The first error sticks: after it
// every read returns an empty value and Err() tells what went wrong and where.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::types::jsonx {

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject, kInvalid };

// How deep objects and arrays may nest in any text the reader takes.
inline constexpr size_t kMaxDepth = 10000;

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool Ok() const { return !err_; }
  const Error& Err() const { return err_; }
  // Records the first error, with the offset where it happened.
  void Fail(std::string_view msg);
  // Records an error as it stands (for the system's own error texts).
  void FailWith(Error err);
  size_t Pos() const { return pos_; }
  size_t Remaining() const { return s_.size() - pos_; }

  // The kind of the next value (after white space); kInvalid at the end or on error.
  Kind Peek() {
    if (!err_ && pos_ < s_.size() && s_[pos_] == '"') return Kind::kString;  // the common case
    return PeekSlow();
  }
  // Consumes a null when it is next.
  bool TryNull() {
    if (!err_ && pos_ < s_.size() && s_[pos_] == '"') return false;
    return Peek() == Kind::kNull && TryNullSlow();
  }

  // Objects: BeginObject, then NextKey until it returns false (it consumes the
  // closing brace). The key stays valid until the next read.
  bool BeginObject();
  bool NextKey(std::string_view& key);
  // Arrays: BeginArray, then NextElement before each element until it returns false.
  bool BeginArray();
  bool NextElement();

  void ReadString(std::string& out);
  std::string ReadString() {
    std::string s;
    ReadString(s);
    return s;
  }
  // The string's value without a copy when it has no escapes; valid until the next read.
  std::string_view ReadStringRef();
  bool ReadBool();
  int64_t ReadInt();
  uint64_t ReadUint();
  double ReadDouble();
  // The text of the number that is next, checked for the number grammar.
  std::string_view ReadNumberText();
  // Fails for a number text beyond the floating-point range.
  void CheckNumberRange(std::string_view text);
  // Skips one value of any kind and returns its text. Numbers are checked
  // for their grammar only (as the daemon's decoder skips them), unless
  // CheckRanges was called.
  std::string_view Skip();
  void CheckRanges() { checkRange_ = true; }
  // The bytes from here up to the next delimiter or white space (for error texts).
  std::string_view RestWord();
  // Fails unless only white space is left.
  void ExpectEnd();

  // Position of key among names, or -1. Exact match first (starting at hint,
  // where the daemon's key order puts it), then ASCII case-insensitively, as
  // the daemon's decoder matches keys.
  static int Match(std::string_view key, std::span<const std::string_view> names, int hint);
  // Appends the text of a string token's inside (already checked by the reader).
  static void Unescape(std::string_view raw, std::string& out);

 private:
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
      pos_++;
  }
  Kind PeekSlow();
  bool TryNullSlow();
  bool Expect(char c);
  bool ReadStringRaw(std::string_view& out, bool& escaped);

  std::string_view s_;
  size_t pos_ = 0;
  Error err_;
  bool first_ = true;  // no element of the current object or array read yet
  bool checkRange_ = false;
  std::string key_buf_;
  std::string str_buf_;
};

// Appends JSON to a string. Commas are placed automatically.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void BeginObject() {
    Sep();
    out_.push_back('{');
    comma_ = false;
  }
  void EndObject() {
    out_.push_back('}');
    comma_ = true;
  }
  void BeginArray() {
    Sep();
    out_.push_back('[');
    comma_ = false;
  }
  void EndArray() {
    out_.push_back(']');
    comma_ = true;
  }
  // A member name; name is written as it stands (no escaping needed for ours).
  void Key(std::string_view name) {
    if (comma_) out_.push_back(',');
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
    comma_ = false;
  }
  void String(std::string_view s);
  void Bool(bool b) {
    Sep();
    out_.append(b ? "true" : "false");
  }
  void Int(int64_t v);
  void Uint(uint64_t v);
  // Shortest form that reads back exactly, as the daemon writes floats.
  void Double(double v);
  void Null() {
    Sep();
    out_.append("null");
  }
  // A JSON text taken over as it is, compacted and with the HTML escaping applied.
  void Raw(std::string_view json);
  // Text appended without any change: the caller vouches for it.
  void Verbatim(std::string_view json) {
    Sep();
    out_.append(json);
  }
  // Starts a value that the caller appends to the returned string in full.
  std::string& Value() {
    Sep();
    return out_;
  }
  std::string& out() { return out_; }

 private:
  void Sep() {
    if (comma_) out_.push_back(',');
    comma_ = true;
  }
  std::string& out_;
  bool comma_ = false;
};

// Appends s as a JSON string with the daemon's escaping.
void AppendQuoted(std::string& out, std::string_view s);

namespace detail {
// The escape of an ASCII byte that cannot stand in a string as it is: quote,
// backslash, \n \r \t (and \b \f when namedBF) by name, others as \u00xx.
void AppendByteEscape(std::string& out, unsigned char c, bool namedBF);
}  // namespace detail

// Whether json holds none of what the writer escapes for a page (<, >, &,
// U+2028, U+2029): text the writer made is; it can go into a script as it is.
bool HTMLSafe(std::string_view json);

// Base64 (standard alphabet, padded) for byte strings.
void AppendBase64(std::string& out, std::span<const uint8_t> data);
bool DecodeBase64(std::string_view text, std::string& out);

}  // namespace wy::types::jsonx

namespace wy::types::jsonx {

// Codecs of the plain values. Reading null leaves the value as it is, as the
// daemon's decoder does.
inline void ReadJSON(Reader& r, std::string& v) {
  if (!r.TryNull()) r.ReadString(v);
}
inline void ReadJSON(Reader& r, bool& v) {
  if (!r.TryNull()) v = r.ReadBool();
}
inline void ReadJSON(Reader& r, int64_t& v) {
  if (!r.TryNull()) v = r.ReadInt();
}
inline void ReadJSON(Reader& r, double& v) {
  if (!r.TryNull()) v = r.ReadDouble();
}
inline void WriteJSON(Writer& w, const std::string& v) { w.String(v); }
inline void WriteJSON(Writer& w, bool v) { w.Bool(v); }
inline void WriteJSON(Writer& w, int64_t v) { w.Int(v); }
inline void WriteJSON(Writer& w, double v) { w.Double(v); }

// Decodes the members of an object: fn(i) for the key names[i] (the reader
// then stands at its value), unknown keys are skipped; null is no object.
template <size_t N, class Fn>
void ReadObject(Reader& r, const std::array<std::string_view, N>& names, Fn&& fn) {
  if (r.TryNull() || !r.BeginObject()) return;
  std::string_view k;
  int hint = 0;
  while (r.NextKey(k)) {
    const int i = Reader::Match(k, names, hint);
    if (i < 0) {
      r.Skip();
      continue;
    }
    fn(i);
    hint = i + 1;
  }
}

// Decodes one value of a type with a ReadJSON codec from a whole text.
template <class T>
Error DecodeText(std::string_view text, T& v) {
  Reader r(text);
  ReadJSON(r, v);
  r.ExpectEnd();
  return r.Err();
}

}  // namespace wy::types::jsonx
