// The JSON layer every decoder stands on: the reader's strings and values,
// and the escaping that makes encoded JSON safe inside a page's script.

#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz.h"
#include "types/jsonx/jsonx.h"

using namespace wy;
namespace jsonx = types::jsonx;

namespace {

// Walks one value; every string read, quoted again and read once more is the
// same string.
void walk(jsonx::Reader& r, int depth) {
  if (depth > 64) {
    r.Skip();
    return;
  }
  switch (r.Peek()) {
    case jsonx::Kind::kObject: {
      if (!r.BeginObject()) return;
      std::string_view k;
      while (r.NextKey(k)) walk(r, depth + 1);
      return;
    }
    case jsonx::Kind::kArray:
      if (!r.BeginArray()) return;
      while (r.NextElement()) walk(r, depth + 1);
      return;
    case jsonx::Kind::kString: {
      const std::string s = r.ReadString();
      if (!r.Ok()) return;
      std::string quoted;
      jsonx::AppendQuoted(quoted, s);
      jsonx::Reader again(quoted);
      const std::string back = again.ReadString();
      again.ExpectEnd();
      fuzz::Check(again.Ok() && back == s, "a string changes when quoted and read again", quoted);
      return;
    }
    default:
      r.Skip();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  jsonx::Reader r(text);
  walk(r, 0);
  r.ExpectEnd();

  if (!nlohmann::json::accept(text)) return 0;
  const std::string escaped = EscapeJSONForHTML(text);
  fuzz::Check(escaped.find_first_of("<>&") == std::string::npos, "<, > or & left in escaped JSON", escaped);
  fuzz::Check(
      escaped.find("\xe2\x80\xa8") == std::string::npos && escaped.find("\xe2\x80\xa9") == std::string::npos,
      "U+2028 or U+2029 left in escaped JSON", escaped);
  auto a = nlohmann::json::parse(text, nullptr, false);
  auto b = nlohmann::json::parse(escaped, nullptr, false);
  fuzz::Check(!b.is_discarded() && a == b, "escaping changed the JSON value", escaped);
  return 0;
}
