#include "types/jsonx/jsonx.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/fmt.h"
#include "base/strings.h"

namespace wy::types::jsonx {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Bytes that the writer cannot copy as they are: quote, backslash, control
// characters, <, >, &, and every non-ASCII byte (checked for U+2028/U+2029 and
// for valid UTF-8).
struct EscapeTable {
  bool t[256] = {};
  constexpr EscapeTable() {
    for (int i = 0; i < 0x20; i++) t[i] = true;
    for (int i = 0x80; i < 0x100; i++) t[i] = true;
    t[static_cast<unsigned char>('"')] = true;
    t[static_cast<unsigned char>('\\')] = true;
    t[static_cast<unsigned char>('<')] = true;
    t[static_cast<unsigned char>('>')] = true;
    t[static_cast<unsigned char>('&')] = true;
  }
};
constexpr EscapeTable kEscape;

// Bytes that end the fast scan of a string being read: every non-ASCII byte
// too, which is checked for valid UTF-8.
struct StopTable {
  bool t[256] = {};
  constexpr StopTable() {
    for (int i = 0; i < 0x20; i++) t[i] = true;
    for (int i = 0x80; i < 0x100; i++) t[i] = true;
    t[static_cast<unsigned char>('"')] = true;
    t[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StopTable kStop;

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsInvalidByte(const DecodedRune& r) { return r.rune == 0xFFFD && r.size == 1; }

// Appends s with each byte that is not part of valid UTF-8 replaced by U+FFFD,
// as the daemon's decoder reads strings.
void AppendValidUtf8(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) j++;
    out.append(s.data() + i, j - i);
    if (j >= s.size()) break;
    const DecodedRune r = DecodeRune(s.substr(j));
    if (IsInvalidByte(r)) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.data() + j, r.size);
    }
    i = j + r.size;
  }
}

}  // namespace

// ---- Reader ----

void Reader::Fail(std::string_view msg) {
  if (!err_) err_ = Errorf("%s at offset %d", msg, pos_);
}

void Reader::FailWith(Error err) {
  if (!err_) err_ = std::move(err);
}

bool Reader::Expect(char c) {
  if (pos_ < s_.size() && s_[pos_] == c) {  // compact JSON: no space to skip
    pos_++;
    return true;
  }
  SkipSpace();
  if (pos_ < s_.size() && s_[pos_] == c) {
    pos_++;
    return true;
  }
  if (pos_ >= s_.size()) {
    Fail("unexpected end of JSON input");
  } else {
    Fail(Sprintf("invalid character %q, want %q", std::string(1, s_[pos_]), std::string(1, c)));
  }
  return false;
}

Kind Reader::PeekSlow() {
  if (err_) return Kind::kInvalid;
  SkipSpace();
  if (pos_ >= s_.size()) return Kind::kInvalid;
  switch (s_[pos_]) {
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBool;
    case '"':
      return Kind::kString;
    case '[':
      return Kind::kArray;
    case '{':
      return Kind::kObject;
    case '-':
      return Kind::kNumber;
    default:
      return s_[pos_] >= '0' && s_[pos_] <= '9' ? Kind::kNumber : Kind::kInvalid;
  }
}

bool Reader::TryNullSlow() {
  if (s_.substr(pos_, 4) != "null") {
    Fail("invalid literal");
    return false;
  }
  pos_ += 4;
  return true;
}

bool Reader::BeginObject() {
  if (Peek() != Kind::kObject) {
    Fail("expected an object");
    return false;
  }
  pos_++;
  first_ = true;
  return true;
}

bool Reader::NextKey(std::string_view& key) {
  if (err_) return false;
  SkipSpace();
  if (pos_ < s_.size() && s_[pos_] == '}') {
    pos_++;
    first_ = false;
    return false;
  }
  if (!first_ && !Expect(',')) return false;
  SkipSpace();
  bool escaped = false;
  std::string_view raw;
  if (pos_ >= s_.size() || s_[pos_] != '"') {
    Fail("expected a member name");
    return false;
  }
  if (!ReadStringRaw(raw, escaped)) return false;
  if (escaped) {
    key_buf_.clear();
    Unescape(raw, key_buf_);
    key = key_buf_;
  } else {
    key = raw;
  }
  if (!Expect(':')) return false;
  first_ = false;
  return true;
}

bool Reader::BeginArray() {
  if (Peek() != Kind::kArray) {
    Fail("expected an array");
    return false;
  }
  pos_++;
  first_ = true;
  return true;
}

bool Reader::NextElement() {
  if (err_) return false;
  SkipSpace();
  if (pos_ < s_.size() && s_[pos_] == ']') {
    pos_++;
    first_ = false;
    return false;
  }
  if (!first_ && !Expect(',')) return false;
  first_ = false;
  return true;
}

// Reads a string token at pos_ (which is a quote); out is its raw text
// between the quotes.
bool Reader::ReadStringRaw(std::string_view& out, bool& escaped) {
  size_t i = pos_ + 1;
  const size_t n = s_.size();
  escaped = false;
  for (;;) {
    // Eight bytes at a time while none is a quote, a backslash or a control character.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (i + 8 <= n) {
      uint64_t v;
      std::memcpy(&v, s_.data() + i, 8);
      const uint64_t q = v ^ (kOnes * '"'), b = v ^ (kOnes * '\\');
      const uint64_t hit = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((v - kOnes * 0x20) & ~v) | v;
      if (hit & kHigh) break;
      i += 8;
    }
    while (i < n && !kStop.t[static_cast<unsigned char>(s_[i])]) i++;
    if (i >= n) {
      pos_ = n;
      Fail("unexpected end of JSON input");
      return false;
    }
    const char c = s_[i];
    if (c == '"') break;
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Bytes that are no UTF-8 are read as U+FFFD, which Unescape does.
      const DecodedRune r = DecodeRune(s_.substr(i));
      if (IsInvalidByte(r)) escaped = true;
      i += r.size;
      continue;
    }
    if (c == '\\') {
      escaped = true;
      if (i + 1 >= n) {
        pos_ = n;
        Fail("unexpected end of JSON input");
        return false;
      }
      const char e = s_[i + 1];
      if (e == 'u') {
        if (i + 6 > n || HexVal(s_[i + 2]) < 0 || HexVal(s_[i + 3]) < 0 || HexVal(s_[i + 4]) < 0 ||
            HexVal(s_[i + 5]) < 0) {
          pos_ = i;
          Fail("invalid \\u escape in string");
          return false;
        }
        i += 6;
      } else if (std::strchr("\"\\/bfnrt", e) && e != 0) {
        i += 2;
      } else {
        pos_ = i;
        Fail("invalid escape in string");
        return false;
      }
      continue;
    }
    pos_ = i;
    Fail("invalid control character in string");
    return false;
  }
  out = s_.substr(pos_ + 1, i - pos_ - 1);
  pos_ = i + 1;
  return true;
}

// raw has been validated by ReadStringRaw.
void Reader::Unescape(std::string_view raw, std::string& out) {
  out.reserve(out.size() + raw.size());
  auto hex4 = [&](size_t at) {
    return static_cast<char32_t>((HexVal(raw[at]) << 12) | (HexVal(raw[at + 1]) << 8) |
                                 (HexVal(raw[at + 2]) << 4) | HexVal(raw[at + 3]));
  };
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c != '\\') {
      size_t j = raw.find('\\', i);
      if (j == std::string_view::npos) j = raw.size();
      AppendValidUtf8(out, raw.substr(i, j - i));
      i = j;
      continue;
    }
    const char e = raw[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        char32_t r = hex4(i);
        i += 4;
        if (r >= 0xD800 && r < 0xDC00) {
          // A high surrogate needs its low half; alone it is U+FFFD.
          if (i + 6 <= raw.size() && raw[i] == '\\' && raw[i + 1] == 'u') {
            const char32_t lo = hex4(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            } else {
              r = 0xFFFD;
            }
          } else {
            r = 0xFFFD;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          r = 0xFFFD;
        }
        AppendUtf8(out, r);
        break;
      }
      default:  // " \ /
        out.push_back(e);
    }
  }
}

void Reader::ReadString(std::string& out) {
  out.clear();
  if (Peek() != Kind::kString) {
    Fail("expected a string");
    return;
  }
  std::string_view raw;
  bool escaped = false;
  if (!ReadStringRaw(raw, escaped)) return;
  if (escaped) {
    Unescape(raw, out);
  } else {
    out.assign(raw);
  }
}

std::string_view Reader::ReadStringRef() {
  if (Peek() != Kind::kString) {
    Fail("expected a string");
    return {};
  }
  std::string_view raw;
  bool escaped = false;
  if (!ReadStringRaw(raw, escaped)) return {};
  if (!escaped) return raw;
  str_buf_.clear();
  Unescape(raw, str_buf_);
  return str_buf_;
}

bool Reader::ReadBool() {
  if (Peek() != Kind::kBool) {
    Fail("expected true or false");
    return false;
  }
  if (s_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (s_.substr(pos_, 5) == "false") {
    pos_ += 5;
    return false;
  }
  Fail("invalid literal");
  return false;
}

std::string_view Reader::ReadNumberText() {
  if (Peek() != Kind::kNumber) {
    Fail("expected a number");
    return {};
  }
  const size_t start = pos_;
  size_t i = pos_;
  const size_t n = s_.size();
  auto digits = [&] {
    const size_t d = i;
    while (i < n && s_[i] >= '0' && s_[i] <= '9') i++;
    return i - d;
  };
  if (s_[i] == '-') i++;
  if (i < n && s_[i] == '0') {
    i++;
  } else if (digits() == 0) {
    pos_ = i;
    Fail("invalid number");
    return {};
  }
  if (i < n && s_[i] == '.') {
    i++;
    if (digits() == 0) {
      pos_ = i;
      Fail("invalid number");
      return {};
    }
  }
  if (i < n && (s_[i] == 'e' || s_[i] == 'E')) {
    i++;
    if (i < n && (s_[i] == '+' || s_[i] == '-')) i++;
    if (digits() == 0) {
      pos_ = i;
      Fail("invalid number");
      return {};
    }
  }
  pos_ = i;
  return s_.substr(start, i - start);
}

void Reader::CheckNumberRange(std::string_view t) {
  // Only an exponent or more digits than any finite double has can overflow.
  if (t.empty() || (t.find_first_of("eE") == std::string_view::npos && t.size() < 309)) return;
  if (!std::isfinite(std::strtod(std::string(t).c_str(), nullptr)))
    Fail(Sprintf("number %s is out of range", t));
}

int64_t Reader::ReadInt() {
  const std::string_view t = ReadNumberText();
  if (t.empty()) return 0;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) {
    Fail(Sprintf("cannot read number %s as an integer", t));
    return 0;
  }
  return v;
}

uint64_t Reader::ReadUint() {
  const std::string_view t = ReadNumberText();
  if (t.empty()) return 0;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) {
    Fail(Sprintf("cannot read number %s as an unsigned integer", t));
    return 0;
  }
  return v;
}

double Reader::ReadDouble() {
  const std::string_view t = ReadNumberText();
  if (t.empty()) return 0;
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) {
    Fail(Sprintf("cannot read number %s", t));
    return 0;
  }
  return v;
}

std::string_view Reader::Skip() {
  if (Peek() == Kind::kInvalid) {
    Fail(pos_ >= s_.size() ? "unexpected end of JSON input" : "invalid character looking for a value");
    return {};
  }
  const size_t start = pos_;
  std::string stack;  // 'o' and 'a' for the open containers
  std::string_view key;
  for (;;) {
    // A value starts here.
    switch (Peek()) {
      case Kind::kObject:
      case Kind::kArray:
        if (stack.size() >= kMaxDepth) {
          Fail("exceeded max depth");
          return {};
        }
        stack.push_back(s_[pos_] == '{' ? 'o' : 'a');
        pos_++;
        first_ = true;
        break;
      case Kind::kString: {
        std::string_view raw;
        bool escaped;
        ReadStringRaw(raw, escaped);
        break;
      }
      case Kind::kNumber:
        if (const std::string_view t = ReadNumberText(); checkRange_) CheckNumberRange(t);
        break;
      case Kind::kBool:
        ReadBool();
        break;
      case Kind::kNull:
        TryNull();
        break;
      case Kind::kInvalid:
        Fail(pos_ >= s_.size() ? "unexpected end of JSON input" : "invalid character looking for a value");
        break;
    }
    // Close finished containers until one wants another value.
    for (;;) {
      if (err_) return {};
      if (stack.empty()) return s_.substr(start, pos_ - start);
      const bool more = stack.back() == 'o' ? NextKey(key) : NextElement();
      if (err_) return {};
      if (more) break;
      stack.pop_back();
    }
  }
}

std::string_view Reader::RestWord() {
  SkipSpace();
  size_t i = pos_;
  while (i < s_.size() && !IsSpace(s_[i]) && s_[i] != ',' && s_[i] != '}' && s_[i] != ']') i++;
  return s_.substr(pos_, i - pos_);
}

void Reader::ExpectEnd() {
  if (err_) return;
  SkipSpace();
  if (pos_ != s_.size()) Fail("invalid character after top-level value");
}

int Reader::Match(std::string_view key, std::span<const std::string_view> names, int hint) {
  const int n = static_cast<int>(names.size());
  if (hint >= 0 && hint < n && names[hint] == key) return hint;
  for (int i = 0; i < n; i++) {
    if (names[i] == key) return i;
  }
  for (int i = 0; i < n; i++) {
    if (EqualFoldASCII(names[i], key)) return i;
  }
  return -1;
}

// ---- Writer ----

void detail::AppendByteEscape(std::string& out, unsigned char c, bool namedBF) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\b':
    case '\f':
      if (namedBF) {
        out.append(c == '\b' ? "\\b" : "\\f");
        return;
      }
      break;
    default:
      break;
  }
  // other control characters and < > &
  out.append("\\u00");
  out.push_back(kHexDigits[c >> 4]);
  out.push_back(kHexDigits[c & 15]);
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t j = i;
    while (j < n && !kEscape.t[static_cast<unsigned char>(s[j])]) j++;
    out.append(s.data() + i, j - i);
    if (j >= n) break;
    const unsigned char c = static_cast<unsigned char>(s[j]);
    if (c >= 0x80) {
      const DecodedRune r = DecodeRune(s.substr(j));
      if (IsInvalidByte(r)) {
        out.append("\\ufffd");
      } else if (r.rune == 0x2028 || r.rune == 0x2029) {
        out.append(r.rune == 0x2028 ? "\\u2028" : "\\u2029");
      } else {
        out.append(s.data() + j, r.size);
      }
      i = j + r.size;
      continue;
    }
    detail::AppendByteEscape(out, c, false);
    i = j + 1;
  }
  out.push_back('"');
}

void Writer::String(std::string_view s) {
  Sep();
  AppendQuoted(out_, s);
}

void Writer::Int(int64_t v) {
  Sep();
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}

void Writer::Uint(uint64_t v) {
  Sep();
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}

void Writer::Double(double v) {
  Sep();
  if (!std::isfinite(v)) {  // not representable in JSON; never sent by the daemon
    out_.push_back('0');
    return;
  }
  char buf[64];
  const double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // Exponent form, with a negative two-digit exponent shortened as the daemon does: 1e-07 -> 1e-7.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string t(buf, p);
    const size_t e = t.find('e');
    if (e != std::string::npos && t.size() - e == 4 && t[e + 1] == '-' && t[e + 2] == '0') {
      t.erase(e + 2, 1);
    }
    out_.append(t);
    return;
  }
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out_.append(buf, p);
}

bool HTMLSafe(std::string_view json) {
  for (size_t i = 0; i < json.size(); i++) {
    switch (json[i]) {
      case '<':
      case '>':
      case '&':
        return false;
      case '\xE2':  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9
        if (json.substr(i + 1, 2) == "\x80\xA8" || json.substr(i + 1, 2) == "\x80\xA9") return false;
        break;
      default:
        break;
    }
  }
  return true;
}

void Writer::Raw(std::string_view json) {
  Sep();
  // Compact outside strings and re-quote every string with our escaping.
  size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (IsSpace(c)) {
      i++;
      continue;
    }
    if (c != '"') {
      out_.push_back(c);
      i++;
      continue;
    }
    size_t j = i + 1;
    bool escaped = false;
    while (j < json.size() && json[j] != '"') {
      if (json[j] == '\\') {
        escaped = true;
        j++;
      } else if (static_cast<unsigned char>(json[j]) >= 0x80) {
        // Read like any string, so bytes that are no UTF-8 become U+FFFD and
        // the value is written the same way on every round.
        escaped = true;
      }
      j++;
    }
    const std::string_view raw = json.substr(i + 1, std::min(j, json.size()) - i - 1);
    if (escaped) {
      std::string plain;
      Reader::Unescape(raw, plain);
      AppendQuoted(out_, plain);
    } else {
      AppendQuoted(out_, raw);
    }
    i = j + 1;
  }
}

// ---- base64 ----

void AppendBase64(std::string& out, std::span<const uint8_t> d) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    const uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out.push_back(kAlpha[v >> 18]);
    out.push_back(kAlpha[(v >> 12) & 63]);
    out.push_back(kAlpha[(v >> 6) & 63]);
    out.push_back(kAlpha[v & 63]);
  }
  if (i + 1 == d.size()) {
    const uint32_t v = d[i] << 16;
    out.push_back(kAlpha[v >> 18]);
    out.push_back(kAlpha[(v >> 12) & 63]);
    out.append("==");
  } else if (i + 2 == d.size()) {
    const uint32_t v = (d[i] << 16) | (d[i + 1] << 8);
    out.push_back(kAlpha[v >> 18]);
    out.push_back(kAlpha[(v >> 12) & 63]);
    out.push_back(kAlpha[(v >> 6) & 63]);
    out.push_back('=');
  }
}

bool DecodeBase64(std::string_view t, std::string& out) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.clear();
  if (t.size() % 4 != 0) return false;
  for (size_t i = 0; i < t.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      const char c = t[i + k];
      if (c == '=' && i + 4 == t.size() && k >= 2) {
        v[k] = 0;
        pad++;
      } else {
        if (pad) return false;
        v[k] = val(c);
        if (v[k] < 0) return false;
      }
    }
    const uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(w >> 16));
    if (pad < 2) out.push_back(static_cast<char>((w >> 8) & 255));
    if (pad < 1) out.push_back(static_cast<char>(w & 255));
  }
  return true;
}

}  // namespace wy::types::jsonx
