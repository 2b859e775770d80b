#include "types/jsonx/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "base/fmt.h"

namespace wy::types::jsonx {

namespace {

bool isContainer(const Value& v) { return v.IsArray() || v.IsObject(); }

// Moves the non-empty containers among v's children onto the stack.
void takeNested(Value& v, std::vector<Value>& stack) {
  auto take = [&](Value& c) {
    if ((c.IsArray() && !c.AsArray().empty()) || (c.IsObject() && !c.AsObject().empty())) {
      stack.push_back(std::move(c));
    }
  };
  if (v.IsArray()) {
    for (Value& c : v.AsArray()) take(c);
  } else if (v.IsObject()) {
    for (auto& m : v.AsObject()) take(m.second);
  }
}

bool hasNested(const Value& v) {
  if (v.IsArray()) return std::any_of(v.AsArray().begin(), v.AsArray().end(), isContainer);
  if (v.IsObject()) {
    return std::any_of(v.AsObject().begin(), v.AsObject().end(),
                       [](const Value::Member& m) { return isContainer(m.second); });
  }
  return false;
}

// A key that repeats keeps its first place and takes its last value.
void dropRepeatedKeys(Value::Object& o) {
  const size_t n = o.size();
  if (n < 2) return;
  std::vector<bool> gone(n);
  bool any = false;
  if (n <= 8) {
    for (size_t i = 1; i < n; i++) {
      for (size_t j = 0; j < i; j++) {
        if (!gone[j] && o[j].first == o[i].first) {
          o[j].second = std::move(o[i].second);
          gone[i] = any = true;
          break;
        }
      }
    }
  } else {
    std::vector<uint32_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0u);
    // By key, then by place: the order a stable sort would give.
    std::sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
      if (int c = o[a].first.compare(o[b].first); c != 0) return c < 0;
      return a < b;
    });
    for (size_t a = 0; a < n;) {
      size_t b = a + 1;
      while (b < n && o[idx[b]].first == o[idx[a]].first) b++;
      if (b - a > 1) {
        o[idx[a]].second = std::move(o[idx[b - 1]].second);
        for (size_t k = a + 1; k < b; k++) gone[idx[k]] = true;
        any = true;
      }
      a = b;
    }
  }
  if (!any) return;
  size_t w = 0;
  for (size_t i = 0; i < n; i++) {
    if (gone[i]) continue;
    if (w != i) o[w] = std::move(o[i]);
    w++;
  }
  o.resize(w);
}

void readNumber(Reader& r, Value& v) {
  const std::string_view t = r.ReadNumberText();
  if (t.empty()) return;
  const char* end = t.data() + t.size();
  if (t.find_first_of(".eE") == std::string_view::npos) {
    if (t[0] == '-') {
      int64_t i = 0;
      if (auto [p, ec] = std::from_chars(t.data(), end, i); ec == std::errc() && p == end) {
        v = i;
        return;
      }
    } else {
      uint64_t u = 0;
      if (auto [p, ec] = std::from_chars(t.data(), end, u); ec == std::errc() && p == end) {
        v = u;
        return;
      }
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(t.data(), end, d);
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as the nearest value (zero at the end); too large has none.
    d = std::strtod(std::string(t).c_str(), nullptr);
  } else if (ec != std::errc() || p != end) {
    r.Fail(Sprintf("cannot read number %s", t));
    return;
  }
  if (!std::isfinite(d)) {
    r.CheckNumberRange(t);
    return;
  }
  v = d;
}

// The length of the valid UTF-8 sequence at s[i] (a byte >= 0x80), or, as a
// negative number, the length of its maximal ill-formed start.
int utf8Sequence(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; k++) {
    if (i + k >= s.size() || b(i + k) < lo || b(i + k) > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

Error appendString(std::string& out, std::string_view s, const EncodeOptions& opts) {
  out.push_back('"');
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t j = i;
    while (j < n) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' ||
          (opts.htmlSafe && (c == '<' || c == '>' || c == '&')))
        break;
      j++;
    }
    out.append(s.data() + i, j - i);
    if (j >= n) break;
    const auto c = static_cast<unsigned char>(s[j]);
    i = j + 1;
    if (c >= 0x80) {
      const int len = utf8Sequence(s, j);
      if (len < 0) {
        if (!opts.replaceBadUtf8) return Errorf("json: invalid UTF-8 byte at index %d: 0x%02X", j, c);
        out.append("\xEF\xBF\xBD");
        i = j + static_cast<size_t>(-len);
        continue;
      }
      if (opts.htmlSafe && len == 3 && c == 0xE2 && s[j + 1] == '\x80' &&
          (s[j + 2] == '\xA8' || s[j + 2] == '\xA9')) {
        out.append(s[j + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      } else {
        out.append(s.data() + j, static_cast<size_t>(len));
      }
      i = j + static_cast<size_t>(len);
      continue;
    }
    detail::AppendByteEscape(out, c, true);
  }
  out.push_back('"');
  return {};
}

// Shortest exact digits, then: plain with ".0" up to 15 integer digits,
// "0.000ddd" down to three leading zeros, else d.ddde±XX.
void appendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  char buf[40];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, p - buf);
  const size_t e = sci.find('e');
  std::string digits;
  digits.push_back(sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exp10 = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;  // the value is 0.digits * 10^n
  if (k <= n && n <= 15) {
    out.append(digits);
    out.append(static_cast<size_t>(n - k), '0');
    out.append(".0");
  } else if (0 < n && n <= 15) {
    out.append(digits, 0, static_cast<size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(n));
  } else if (-4 < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-n), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    const int x = n - 1;
    out.push_back(x < 0 ? '-' : '+');
    const int a = x < 0 ? -x : x;
    if (a < 10) out.push_back('0');
    out.append(std::to_string(a));
  }
}

Error appendScalar(std::string& out, const Value& v, const EncodeOptions& opts) {
  char buf[24];
  switch (v.type()) {
    case Value::Type::kNull:
      out.append("null");
      break;
    case Value::Type::kBool:
      out.append(v.AsBool() ? "true" : "false");
      break;
    case Value::Type::kInt: {
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.AsInt());
      out.append(buf, p);
      break;
    }
    case Value::Type::kUint: {
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.AsUint());
      out.append(buf, p);
      break;
    }
    case Value::Type::kDouble:
      appendDouble(out, v.AsDouble());
      break;
    case Value::Type::kString:
      return appendString(out, v.AsString(), opts);
    default:
      break;
  }
  return {};
}

}  // namespace

Value::~Value() {
  if (!hasNested(*this)) return;
  // Nesting may be as deep as the reader allows: take it apart with a stack
  // of our own rather than the call stack.
  std::vector<Value> stack;
  takeNested(*this, stack);
  while (!stack.empty()) {
    Value v = std::move(stack.back());
    stack.pop_back();
    takeNested(v, stack);
  }
}

std::string_view Value::TypeName() const {
  switch (type()) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return "boolean";
    case Type::kString:
      return "string";
    case Type::kArray:
      return "array";
    case Type::kObject:
      return "object";
    default:
      return "number";
  }
}

double Value::AsDouble() const {
  switch (type()) {
    case Type::kInt:
      return static_cast<double>(std::get<int64_t>(v_));
    case Type::kUint:
      return static_cast<double>(std::get<uint64_t>(v_));
    default:
      return std::get<double>(v_);
  }
}

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  for (const auto& m : AsObject()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).Find(key)); }

Value& Value::operator[](std::string_view key) {
  if (IsNull()) v_ = Object{};
  if (Value* v = Find(key)) return *v;
  Object& o = AsObject();
  o.emplace_back(std::string(key), Value());
  return o.back().second;
}

bool operator==(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    if (a.type() == b.type() || (a.type() != Value::Type::kDouble && b.type() != Value::Type::kDouble)) {
      if (a.type() == Value::Type::kInt && b.type() == Value::Type::kUint)
        return a.AsInt() >= 0 && static_cast<uint64_t>(a.AsInt()) == b.AsUint();
      if (a.type() == Value::Type::kUint && b.type() == Value::Type::kInt) return b == a;
      return a.v_ == b.v_;
    }
    return a.AsDouble() == b.AsDouble();
  }
  if (a.type() != b.type()) return false;
  if (!a.IsObject()) return a.v_ == b.v_;
  const Value::Object& x = a.AsObject();
  if (x.size() != b.AsObject().size()) return false;
  return std::all_of(x.begin(), x.end(), [&](const Value::Member& m) {
    const Value* other = b.Find(m.first);
    return other && *other == m.second;
  });
}

void ReadJSON(Reader& r, Value& out) {
  std::vector<Value*> open;  // the containers being filled, innermost last
  Value* slot = &out;
  for (;;) {
    switch (r.Peek()) {
      case Kind::kObject:
      case Kind::kArray: {
        if (open.size() >= kMaxDepth) {
          r.Fail("exceeded max depth");
          return;
        }
        if (r.Peek() == Kind::kObject) {
          r.BeginObject();
          *slot = Value::Object{};
        } else {
          r.BeginArray();
          *slot = Value::Array{};
        }
        open.push_back(slot);
        break;
      }
      case Kind::kString:
        *slot = Value(std::string());
        r.ReadString(slot->AsString());
        break;
      case Kind::kNumber:
        readNumber(r, *slot);
        break;
      case Kind::kBool:
        *slot = r.ReadBool();
        break;
      case Kind::kNull:
        r.TryNull();
        *slot = nullptr;
        break;
      case Kind::kInvalid:
        if (r.Ok())
          r.Fail(r.Remaining() == 0 ? "unexpected end of JSON input"
                                    : "invalid character looking for a value");
        return;
    }
    // Close finished containers until one wants another value. Only the
    // innermost container grows, so the pointers to the outer ones hold.
    for (;;) {
      if (!r.Ok() || open.empty()) return;
      Value& top = *open.back();
      if (top.IsObject()) {
        std::string_view k;
        if (r.NextKey(k)) {
          top.AsObject().emplace_back(std::string(k), Value());
          slot = &top.AsObject().back().second;
          break;
        }
        dropRepeatedKeys(top.AsObject());
      } else if (r.NextElement()) {
        top.AsArray().emplace_back();
        slot = &top.AsArray().back();
        break;
      }
      open.pop_back();
    }
  }
}

bool Valid(std::string_view text) {
  Reader r(text);
  r.CheckRanges();
  r.Skip();
  r.ExpectEnd();
  return r.Ok();
}

Error Encode(const Value& v, std::string& out, const EncodeOptions& opts) {
  struct frame {
    const Value* v;
    size_t next = 0;
    std::vector<const Value::Member*> sorted;  // with sortKeys
  };
  std::vector<frame> open;
  const Value* cur = &v;
  for (;;) {
    if (cur->IsArray() || cur->IsObject()) {
      frame f{cur, 0, {}};
      if (cur->IsObject()) {
        out.push_back('{');
        if (opts.sortKeys && cur->AsObject().size() > 1) {
          for (const auto& m : cur->AsObject()) f.sorted.push_back(&m);
          std::sort(f.sorted.begin(), f.sorted.end(),
                    [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
        }
      } else {
        out.push_back('[');
      }
      open.push_back(std::move(f));
    } else if (Error err = appendScalar(out, *cur, opts)) {
      return err;
    }
    // The next value to write, closing finished containers.
    cur = nullptr;
    while (!cur && !open.empty()) {
      frame& f = open.back();
      if (f.v->IsArray()) {
        const Value::Array& a = f.v->AsArray();
        if (f.next < a.size()) {
          if (f.next > 0) out.push_back(',');
          cur = &a[f.next++];
          continue;
        }
        out.push_back(']');
      } else {
        const Value::Object& o = f.v->AsObject();
        if (f.next < o.size()) {
          if (f.next > 0) out.push_back(',');
          const Value::Member& m = f.sorted.empty() ? o[f.next] : *f.sorted[f.next];
          f.next++;
          if (Error err = appendString(out, m.first, opts)) return err;
          out.push_back(':');
          cur = &m.second;
          continue;
        }
        out.push_back('}');
      }
      open.pop_back();
    }
    if (!cur) return {};
  }
}

}  // namespace wy::types::jsonx
