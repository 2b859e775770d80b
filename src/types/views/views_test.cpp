#include "types/views/views.h"

// GCC 12 reports a false -Wrestrict in inlined std::string concatenation (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <string>

namespace wy::types::views {
namespace {

template <class T>
std::string Encode(const T& v) {
  std::string out;
  jsonx::Writer w(out);
  WriteJSON(w, v);
  return out;
}

TEST(Views, ListKeepsNullApartFromEmpty) {
  for (std::string_view json : {"null", "[]", "[\"a\",\"b\"]"}) {
    List<std::string> l;
    ASSERT_FALSE(jsonx::DecodeText(json, l)) << json;
    EXPECT_EQ(Encode(l), json);
  }
  List<std::string> fresh;
  EXPECT_EQ(Encode(fresh), "null");
}

TEST(Views, MapKeysAndOrder) {
  Map<int64_t, std::string> m;
  ASSERT_FALSE(jsonx::DecodeText(R"({"9":"nine","10":"ten","-1":"minus"})", m));
  EXPECT_EQ(m.size(), 3u);
  // Ordered by the keys' text, as the daemon orders them.
  EXPECT_EQ(Encode(m), R"({"-1":"minus","10":"ten","9":"nine"})");
  EXPECT_TRUE(jsonx::DecodeText(R"({"x":"y"})", m));
  EXPECT_TRUE(jsonx::DecodeText(R"({"1.5":"y"})", m));

  Map<std::string, std::string> s;
  ASSERT_FALSE(jsonx::DecodeText(R"({"b<":"1","a":"2"})", s));
  EXPECT_EQ(Encode(s), R"({"a":"2","b\u003c":"1"})");
  ASSERT_FALSE(jsonx::DecodeText("{}", s));
  EXPECT_EQ(Encode(s), "{}");
}

struct Rec {
  std::string A;
  bool operator==(const Rec&) const = default;
};
void ReadJSON(jsonx::Reader& r, Rec& v) {
  static constexpr std::array<std::string_view, 1> kNames = {"A"};
  jsonx::ReadObject(r, kNames, [&](int) { jsonx::ReadJSON(r, v.A); });
}
void WriteJSON(jsonx::Writer& w, const Rec& v) {
  w.BeginObject();
  w.Key("A");
  w.String(v.A);
  w.EndObject();
}

TEST(Views, View) {
  View<Rec> v;
  EXPECT_EQ(Encode(v), "null");
  ASSERT_FALSE(jsonx::DecodeText("null", v));
  EXPECT_FALSE(v.Valid());
  ASSERT_FALSE(jsonx::DecodeText(R"({"A":"x","B":1})", v));
  ASSERT_TRUE(v.Valid());
  EXPECT_EQ(v->A, "x");
  EXPECT_EQ(Encode(v), R"({"A":"x"})");

  const Error err = jsonx::DecodeText(R"({"A":"y"})", v);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "already initialized");
  EXPECT_EQ(v->A, "x");

  Rec copy = v.AsStruct();
  copy.A = "changed";
  EXPECT_EQ(v->A, "x");
  EXPECT_FALSE(View<Rec>(copy) == v);
  EXPECT_TRUE(View<Rec>(Rec{"x"}) == v);
}

}  // namespace
}  // namespace wy::types::views
