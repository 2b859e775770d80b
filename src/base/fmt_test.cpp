/*
 * Checks the Sprintf family and Errorf by comparing the text they produce with literal expected
 * strings. Most tests build rows with C, which formats as soon as it is called, and hand the
 * finished list to ExpectAll for comparison. The small types ahead of the tests each describe
 * themselves to the formatter in a different way: a Format hook, a String function, a Go type
 * name, or none of these. The tests share no mutable state, so they can run in any order. Pointer
 * addresses vary from run to run, so output containing one is matched by pattern instead of by
 * row.
 */
#include "base/fmt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Expected texts are Go's fmt output for the same format and values.

namespace wy {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// C fills this by position, so the field order must stay format, got, want.
struct Case {
  std::string format;
  std::string got;
  std::string want;
};

// The expected text comes first so that the format and its arguments can trail as in a plain
// Sprintf call. Formatting must happen before format is moved into the result, or Sprintf would
// read a moved-from string.
template <class... A>
Case C(std::string want, std::string format, const A&... args) {
  std::string got = Sprintf(format, args...);
  return {std::move(format), std::move(got), std::move(want)};
}

// EXPECT_EQ lets the remaining rows run after a mismatch. Every failure reports this same source
// line, so the streamed format is what identifies the row.
void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << "format " << c.format;
}

// With N=1 and S="a" this prints {1 a} for %v, {N:1 S:a} for %+v and ipn.Inner{N:1, S:"a"} for
// %#v. The last form takes its prefix from kGoType.
struct Inner {
  static constexpr std::string_view kGoType = "ipn.Inner";
  int N = 0;
  std::string S;
  // The verb parameter is ignored because Struct applies the current directive to each field
  // itself: %d on {1, "a"} gives {1 %!d(string=a)}, and %5v pads both fields separately.
  void Format(FmtState& s, char) const { s.Struct({{"N", N}, {"S", S}}); }
};

// Combines the field kinds whose nested output differs: text, bool, a record, a pointer, a list
// and an optional.
struct Prefs {
  static constexpr std::string_view kGoType = "ipn.Prefs";
  std::string ControlURL;
  bool RouteAll = false;
  Inner In;
  std::shared_ptr<Inner> P;
  std::vector<int> Tags;
  std::optional<bool> Opt;
  void Format(FmtState& s, char) const {
    // The list order is the printed order, and the names appear only under %+v and %#v. The
    // expected strings depend on both.
    s.Struct({{"ControlURL", ControlURL},
              {"RouteAll", RouteAll},
              {"In", In},
              {"P", P},
              {"Tags", Tags},
              {"Opt", Opt}});
  }
};

// A Go Stringer with no field view.
struct NodeKey {
  static constexpr std::string_view kGoType = "key.NodePublic";
  std::string hex;
  // With no Format hook, this text is what the other verbs work on as well: %x prints its bytes in
  // hex, and %d reports %!d(key.NodePublic=nodekey:ab).
  std::string String() const { return "nodekey:" + hex; }
};

// A Stringer whose fields still show for %#v, as a Go struct with a String method.
struct Version {
  static constexpr std::string_view kGoType = "ipn.Version";
  int Major = 0;
  int Minor = 0;
  // Used for %v and %s, giving 1.2 for {1, 2}, while %d and %#v go through Format and show the
  // fields.
  std::string String() const { return Sprintf("%d.%d", Major, Minor); }
  void Format(FmtState& s, char) const { s.Struct({{"Major", Major}, {"Minor", Minor}}); }
};

enum class State { NoState = 0, Running = 6 };
// Must stay in the same namespace as State, because the formatter's templates can find it only
// through the argument's type. Any value other than Running yields "NoState".
std::string String(State st) { return st == State::Running ? "Running" : "NoState"; }
// The pointer is unnamed and unused: its type alone selects the overload, so no State value is
// needed to get the name.
std::string_view GoTypeName(const State*) { return "ipn.State"; }

// Has neither String nor a Go type name, so %v prints the number 3 and %T prints the bare enum
// name.
enum Plain { kPlainThree = 3 };

// An enum that formats itself for every verb.
enum class Level { kInfo = 1 };
// Receives the verb and chooses the prefix from it: kInfo prints level-1 under %d and L1 under %v.
void Format(FmtState& s, char verb, Level l) {
  s.Write(verb == 'd' ? "level-" : "L");
  // A scoped enum does not convert to an integer implicitly, hence the cast.
  s.PrintInt(static_cast<int>(l));
}

// Precision cuts the text before quoting and counts runes, so %10.1q of two CJK characters keeps
// one, quotes it to three runes and adds seven spaces. %#q uses backquotes only when the text can
// stand raw: a tab is accepted, but a backquote, an invalid byte or a BOM falls back to double
// quotes. Integers outside the Unicode range quote as the replacement character. One literal is
// split after \xff because a hex escape would otherwise swallow the following b.
TEST(FmtTest, QuotesLikeStrconvQuote) {
  ExpectAll({
      C(R"("a\tb\"c\x01\xff中")", "%q", "a\tb\"c\x01\xff中"),
      C(R"("\a\b\f\n\r\v\\")", "%q", "\a\b\f\n\r\v\\"),
      // Non-printable runes: soft hyphen, line separator, BOM, a tag; DEL is \x7f.
      C(R"("\u00ad\u2028\ufeff\U000e0001\x7f")", "%q", "\u00ad\u2028\ufeff\U000e0001\x7f"),
      C(R"("😀é")", "%q", "😀é"),
      C("\"\U00031350\"", "%q", "\U00031350"),       // CJK extension H, new in Unicode 15
      C(R"("\xed\xa0\x80")", "%q", "\xed\xa0\x80"),  // an encoded surrogate is invalid UTF-8
      C(R"("a\tb\"c\x01\xff\u4e2d")", "%+q", "a\tb\"c\x01\xff中"),
      C(R"("\U0001f600")", "%+q", "😀"),
      C("`abc\t中`", "%#q", "abc\t中"),
      C(R"("a\tb`c")", "%#q", "a\tb`c"),
      C(R"("a\xffb")", "%#q",
        "a\xff"
        "b"),
      C(R"("\ufeff")", "%#q", "\ufeff"),
      C(R"("abc")", "%.3q", "abcdef"),
      C(R"(       "中"|"中"       |)", "%10.1q|%-10q|", "中文", "中"),
      C(R"('x' 'A' '中' '\'' '"' '�' '�')", "%q %q %q %q %q %q %q", 'x', 65, 0x4e2d, '\'', '"', -1, 0x110000),
      C(R"("a\x00")", "%q", std::vector<char>{'a', '\0'}),
  });
}

// Width and precision count runes for %s: %.2s of "héllo" keeps "hé", which is three bytes. Byte
// containers print as numbers under %v but as text under %s and %q. The string_view with a zero
// byte is given its length explicitly, since construction from a bare literal would stop at that
// byte.
TEST(FmtTest, StringsAndBytes) {
  ExpectAll({
      C("ab        |        中文|中文|    x|", "%-10s|%10s|%.2s|%5.1s|", "ab", "中文", "中文字", "xyz"),
      C("hé|hi||", "%.2s|%.10s|%.0s|", "héllo", "hi", "x"),
      C("6869e4b8ad 6869 0x6869 61 62 63 0x61 0x62 0x63", "%x %X %#x % x % #x", "hi中", "hi", "hi", "abc",
        "abc"),
      C("ff00 DEAD", "%x %X", std::string_view("\xff\x00", 2), std::vector<uint8_t>{0xde, 0xad}),
      C("|     |61", "%x|%5x|%.1x", "", "", "abc"),
      C("   ab|ab   ", "%05s|%-5s", "ab", std::string("ab")),  // 0 pads strings with spaces
      C("[1 2 3] []byte{0x1, 0x2, 0x3} []uint8", "%v %#v %T", std::vector<uint8_t>{1, 2, 3},
        std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{}),
      C("hi \"hi\" 6869", "%s %q %x", std::vector<uint8_t>{'h', 'i'},
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("hi"), 2), std::vector<char>{'h', 'i'}),
      C("[1 2 3] [3]uint8{0x1, 0x2, 0x3} 010203 hi", "%v %#v %x %s", std::array<uint8_t, 3>{1, 2, 3},
        std::array<uint8_t, 3>{1, 2, 3}, std::array<uint8_t, 3>{1, 2, 3}, std::array<uint8_t, 2>{'h', 'i'}),
      C("x y", "%s %v", std::string_view("x"), std::filesystem::path("y")),
      // char is a byte, as Go's uint8.
      C("97 a 'a' uint8 a    |", "%v %c %q %T %-5c|", 'a', 'a', 'a', 'a', 'a'),
  });
}

// The sign counts towards a zero-padded width, so %03d of -5 is -05, but the 0x prefix does not:
// %#08x of 255 has eight digits after it. A precision sets the minimum digits and turns zero
// padding into spaces, as in %06.3d. Zero with precision 0 prints no digits. The int64 minimum is
// included because its magnitude does not fit in int64.
TEST(FmtTest, Integers) {
  ExpectAll({
      C("0007|7    |+7| 7|-ff|FF|0xff|10|010|101", "%04d|%-5d|%+d|% d|%x|%X|%#x|%o|%#o|%b", 7, 7, 7, 7, -255,
        255, 255, 8, 8, 5),
      C("-05|+05| 05|-5 | -5", "%03d|%+03d|% 03d|%-3d|%3d", -5, 5, 5, -5, -5),
      C("007|   007|-007  |   007", "%.3d|%6.3d|%-6.3d|%06.3d", 7, 7, -7, 7),
      C("0x000000ff|00000101|5       |", "%#08x|%08b|%-08d|", 255, 5, 5),
      C("|     |", "%.0d|%5.0d|", 0, 0),
      C("0 0x0 0X0 0b0 100 0o100", "%#o %#x %#X %#b %o %O", 0, 0, 0, 0, 64, 64),
      C("-9223372036854775808 18446744073709551615 -8000000000000000", "%v %v %x",
        std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(),
        std::numeric_limits<int64_t>::min()),
      C("-128 -80 0xa 120 5", "%v %x %#v %#v %#v", int8_t{-128}, int8_t{-128}, uint8_t{10}, int16_t{120}, 5),
      C("+5 5", "%+d %+v", 5, 5),
      C("U+4E2D '中' U+4E2D U+FFFFFFFFFFFFFFFF", "%#U %U %U", 0x4e2d, 0x4e2d, -1),
      C("a 中 � �", "%c %c %c %c", 'a', 0x4e2d, 0xD800, 0x110000),
      C("  'a'|b    |00'x'", "%5q|%-5c|%05q", 'a', 'b', 'x'),
      C("true false| true|false |0true", "%t %v|%5t|%-6v|%05t", true, false, true, false, true),
  });
}

// Rounding follows the stored binary value: 2.25 is an exact tie and goes to 2.2, 2.35 is stored
// slightly high and gives 2.4, and 1.005 is stored slightly low and gives 1.00. Floats take the
// shortest text for their own width, so 0.1f prints 0.1 without the digits a widening to double
// would expose. Zero padding goes after the sign, but NaN and infinities are padded with spaces
// even when 0 is given.
TEST(FmtTest, Floats) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  ExpectAll({
      // %v is the shortest %g: the e form for exponents below -4 and from 6 on.
      C("0.1 1e+21 1e-05 100000 3 1e+06 1.23456789e+08 0.0001", "%v %v %v %v %v %v %v %v", 0.1, 1e21, 1e-5,
        100000.0, 3.0, 1e6, 123456789.0, 0.0001),
      C("0.1 1e+21 3.4028235e+38 1e-45", "%v %v %v %v", 0.1f, 1e21f, 3.4028235e38f, 1e-45f),
      C("5e-324 1.7976931348623157e+308 -0 [1 2.5]", "%v %v %v %v", 5e-324,
        std::numeric_limits<double>::max(), std::copysign(0.0, -1), std::vector<double>{1, 2.5}),
      // Exact binary values round half to even.
      C("2.2 2.4 1.00 0 2 2 0.1 1.2M/3.3M", "%.1f %.1f %.2f %.0f %.0f %.0f %.1f %.1fM/%.1fM", 2.25, 2.35,
        1.005, 0.5, 1.5, 2.5, 0.05, 1.25, 10.0 / 3),
      C(" 3.14|-003.142|2.50    |+1.2e+04|1e-07|1E+100|0.000000e+00", "%5.2f|%08.3f|%-8.2f|%+.1e|%g|%G|%e",
        3.14159, -3.14159, 2.5, 12345.678, 1e-7, 1e100, 0.0),
      C("00003.14|3.14    |+0003.14|-00001.500|-01.2", "%08.2f|%-08.2f|%+08.2f|%010.3f|%05.1f", 3.14159,
        3.14159, 3.14159, -1.5, -1.25),
      C("1.235e+03| 2.00|+2|   -2.00| 99.4%", "%08.3e|% .2f|%+.0f|% 8.2f|%5.1f%%", 1234.5678, 2.0, 2.5, -2.0,
        99.44),
      C("1.23e+03 3.14 1e+21 1.234e-05", "%.3v %+.3v %g %g", 1234.5, 3.14159, 1e21, 0.00001234),
      C("             3.14159|1e+100              |", "%20.10v|%-20v|", 3.14159, 1e100),
      C("1 1.00000 1.00 1. 1.e+00 0.00000", "%#v %#g %#.3g %#.0f %#.0e %#g", 1.0, 1.0, 1.0, 1.0, 1.0, 0.0),
      C("0x1.8p+00 0x1.000p+00 0X1.FFP+07 0x0p+00 0x1.0000p+00", "%x %.3x %X %x %#x", 1.5, 1.0, 255.5, 0.0,
        1.0),
      C("4503599627370496p-52 8388608p-23", "%b %b", 1.0, 1.0f),
      C("NaN +Inf -Inf", "%v %v %v", nan, inf, -inf),
      C("NaN +NaN  -Inf +Inf   NaN", "%+v %+f %05v %f %5.1f", nan, nan, -inf, inf, nan),
  });
}

// A null that still has a static type keeps it: %#v of the empty shared_ptr is (*ipn.Inner)(nil),
// whereas nullptr and an empty Error print just <nil>. Inside a vector<Error> the element type is
// known, so %#v gives error(nil). The null NodeKey pointers must print <nil> without String being
// called through them.
TEST(FmtTest, AbsentValuesPrintNil) {
  const char* null_text = nullptr;
  const Inner* null_ptr = nullptr;
  const std::shared_ptr<Inner> empty;
  const std::optional<int> none;
  ExpectAll({
      C("<nil> <nil> <nil> <nil> <nil> <nil>", "%v %v %v %v %v %v", nullptr, null_text, null_ptr, empty, none,
        Error{}),
      C("<nil> (*ipn.Inner)(nil) (*int)(nil) <nil>", "%T %#v %#v %#v", nullptr, empty, none, Error{}),
      C("%!s(<nil>) %!d(<nil>) %!s(*ipn.Inner=<nil>) 0x0", "%s %d %s %p", nullptr, Error{}, null_ptr,
        null_ptr),
      C("[<nil> 1] []error{error(nil), error(nil)} [<nil>]", "%v %#v %v",
        std::vector<std::optional<int>>{std::nullopt, 1}, std::vector<Error>{Error{}, Error{}},
        std::vector<Error>{Error{}}),
      C("<nil> <nil>", "%v %s", std::shared_ptr<NodeKey>(), static_cast<const NodeKey*>(nullptr)),
  });
}

// Field by field: g++ 12 at -O3 warns falsely on a nested aggregate initializer.
Prefs MakePrefs() {
  // P and Opt are left empty so that the whole printed text is fixed and can be compared exactly.
  Prefs p;
  p.ControlURL = "https://x";
  p.RouteAll = true;
  p.In.N = 1;
  p.In.S = "a";
  p.Tags = {1, 2};
  return p;
}

// A pointer passed directly prints & and then its target, for records and vectors alike. The same
// pointer kind inside a record prints only an address, which the second half checks.
TEST(FmtTest, RecordsPrintLikeGoStructs) {
  const Prefs p = MakePrefs();
  ExpectAll({
      C("{https://x true {1 a} <nil> [1 2] <nil>}", "%v", p),
      C("{ControlURL:https://x RouteAll:true In:{N:1 S:a} P:<nil> Tags:[1 2] Opt:<nil>}", "%+v", p),
      C(R"(ipn.Prefs{ControlURL:"https://x", RouteAll:true, In:ipn.Inner{N:1, S:"a"}, P:(*ipn.Inner)(nil), )"
        R"(Tags:[]int{1, 2}, Opt:(*bool)(nil)})",
        "%#v", p),
      C("&{https://x true {1 a} <nil> [1 2] <nil>}", "%v", &p),
      C(R"(&ipn.Inner{N:1, S:"a"} &{N:1 S:a})", "%#v %+v", std::make_shared<Inner>(p.In), &p.In),
      C("{1 %!d(string=a)} {    1     a}", "%d %5v", p.In, p.In),
      C("ipn.Prefs *ipn.Prefs *ipn.Inner []ipn.Inner map[string]ipn.Inner *int", "%T %T %T %T %T %T", p, &p,
        p.P, std::vector<Inner>{}, std::map<std::string, Inner>{}, std::optional<int>{}),
      C("[{1 a} {2 b}] &[1 2]", "%v %v", std::vector<Inner>{{1, "a"}, {2, "b"}}, &p.Tags),
  });
  // Nested pointers print their address, as in Go.
  Prefs q = p;
  q.P = std::make_shared<Inner>(Inner{2, "b"});
  // An optional prints its value once set, so this shows false instead of <nil>, even though its
  // type is reported as a pointer.
  q.Opt = false;
  // The address is matched loosely, while the fields around it must still match exactly.
  EXPECT_THAT(Sprintf("%v", q), testing::MatchesRegex(R"(\{https://x true \{1 a\} 0x\w+ \[1 2\] false\})"));
  EXPECT_THAT(Sprintf("%#v", q), testing::HasSubstr("P:(*ipn.Inner)(0x"));
}

// Pointers to these types use String too. For State the number remains behind the text: %d and %#v
// print 6, and an unsuitable verb reports it as %!t(ipn.State=6).
TEST(FmtTest, StringersAndEnums) {
  const NodeKey k{"ab"};
  const Version v{1, 2};
  ExpectAll({
      C(R"(nodekey:ab "nodekey:ab" 6e6f64656b65793a6162 "nodekey:ab" %!d(key.NodePublic=nodekey:ab))",
        "%v %q %x %#v %d", k, k, k, k, k),
      C("nodekey:ab key.NodePublic *key.NodePublic", "%s %T %T", &k, k, &k),
      // String for %v and %s; the fields otherwise, as for a Go struct with a String method.
      C("1.2 1.2 ipn.Version{Major:1, Minor:2} {1 2} &ipn.Version{Major:1, Minor:2} 1.2",
        "%v %s %#v %d %#v %v", v, v, v, v, &v, &v),
      C(R"(Running 6 6 "Running" ipn.State %!t(ipn.State=6) [NoState Running])", "%v %d %#v %q %T %t %v",
        State::Running, State::Running, State::Running, State::Running, State::Running, State::Running,
        std::vector<State>{State::NoState, State::Running}),
      C("3 L1 level-1 Plain", "%v %v %d %T", kPlainThree, Level::kInfo, Level::kInfo, kPlainThree),
  });
}

// The verb applies to each element, so a mismatch is reported inside the brackets, as in
// [%!s(int=1)]. Maps print in key order; the unordered_map rows rely on this because their
// iteration order is unspecified.
TEST(FmtTest, Containers) {
  // vector<bool> yields proxy objects instead of bool references, so it needs its own check.
  std::vector<bool> bits{true, false};
  ExpectAll({
      C("[a b] []string{\"a\", \"b\"} [\"a\"] [1 2] [%!s(int=1)] [a b] [true false]", "%v %#v %q %d %s %x %v",
        std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a"},
        std::vector<int>{1, 2}, std::vector<int>{1}, std::vector<int>{10, 11}, bits),
      C("map[1:a 2:b] map[int]string{1:\"a\", 2:\"b\"} map[a:false z:true]", "%v %#v %v",
        std::map<int, std::string>{{2, "b"}, {1, "a"}},
        std::unordered_map<int, std::string>{{2, "b"}, {1, "a"}},
        std::unordered_map<std::string, bool>{{"z", true}, {"a", false}}),
      C("map[string][]int{\"a\":[]int{1}} [3]int{1, 2, 3}", "%#v %#v",
        std::map<std::string, std::vector<int>>{{"a", {1}}}, std::array<int, 3>{1, 2, 3}),
  });
}

TEST(FmtTest, Durations) {
  ExpectAll({
      C("0s 1ns 1µs 1.5µs 250ms 1.5s 1m30s 2h0m0s -1m30s 3h25m45.5s", "%v %v %v %v %v %v %v %v %v %v",
        seconds(0), nanoseconds(1), microseconds(1), nanoseconds(1500), milliseconds(250), milliseconds(1500),
        seconds(90), hours(2), seconds(-90), hours(3) + minutes(25) + milliseconds(45500)),
      C("-2562047h47m16.854775808s", "%v", nanoseconds(std::numeric_limits<int64_t>::min())),
      C("250ms 1000000000 1000000000 \"1s\" time.Duration       1m0s|", "%v %d %#v %q %T %10.4v|",
        std::chrono::duration<double>(0.25), seconds(1), seconds(1), seconds(1), seconds(1), minutes(1)),
  });
}

// Mistakes in a call are reported within the output text. Flags still apply inside the report, so
// %5d of "hi" pads the value to five columns. A format ending before its verb consumes no
// argument, which is why the 1 given to %-5 is then listed as extra. A percent verb accepts a
// width but ignores it.
TEST(FmtTest, WrongMissingAndExtraArguments) {
  ExpectAll({
      C("%!d(string=hi) %!d(bool=true) %!z(int=1) %!s(uint=5) %!é(int=1)", "%d %d %z %s %é", "hi", true, 1,
        5u, 1),
      C("%!d(string=   hi) [%!d(string=a)]", "%5d %d", "hi", std::vector<std::string>{"a"}),
      C("%!v(MISSING) %!d(MISSING)", "%v %d"),
      C("1%!(EXTRA int=2)", "%d", 1, 2),
      C("1%!(EXTRA *errors.errorString=boom, <nil>, string=s)", "%d", 1, Error::New("boom"), nullptr, "s"),
      C("%!(NOVERB)", "%"),
      C("%!(NOVERB)%!(EXTRA int=1)", "%-5", 1),
      C("100% % %", "100%% %5% %%"),
      // An error's other verbs see Go's *errors.errorString{s}; Sprintf has no %w.
      C("&{%!d(string=e)} &errors.errorString{s:\"e\"} %!w(*errors.errorString=&{EOF})", "%d %#v %w",
        Error::New("e"), Error::New("e"), ErrEOF),
  });
}

TEST(FmtTest, ErrorfWrapsTheWVerbArgument) {
  // A distinct type lets As search the chain by type, separately from Is, which looks for a
  // particular error.
  struct DeniedImpl : Error::Impl {
    using Impl::Impl;
  };
  const Error denied(std::make_shared<DeniedImpl>("access denied"));
  const Error mid = Errorf("store.ReadState(%q): %w", "_prefs", denied);
  // Makes a chain of two wraps, top to mid to denied, so the checks below must follow more than
  // one link.
  const Error top = Errorf("loading prefs: %w", mid);
  EXPECT_EQ(top.Message(), "loading prefs: store.ReadState(\"_prefs\"): access denied");
  EXPECT_TRUE(Is(top, denied));
  EXPECT_TRUE(Is(top, mid));
  // Unwrap removes one layer only, giving mid and not denied.
  EXPECT_EQ(top.Unwrap(), mid);
  ASSERT_NE(As<DeniedImpl>(top), nullptr);
  // %q escapes the quotes already present in the message, and %10v puts seven spaces before EOF.
  EXPECT_EQ(Sprintf("%v|%s|%q|%10v|%T", top, top, mid, ErrEOF, top),
            "loading prefs: store.ReadState(\"_prefs\"): access denied|"
            "loading prefs: store.ReadState(\"_prefs\"): access denied|"
            "\"store.ReadState(\\\"_prefs\\\"): access denied\"|       EOF|*fmt.wrapError");

  // With %v only the message text is carried over, so the result has no link to ErrEOF.
  const Error plain = Errorf("read: %v", ErrEOF);
  EXPECT_EQ(plain.Message(), "read: EOF");
  EXPECT_FALSE(Is(plain, ErrEOF)) << "%v does not wrap";
  EXPECT_FALSE(plain.Unwrap());

  // The wrapped error is the third argument here, so the link must come from the one matched to
  // %w, not from the first.
  const Error daemon = Errorf("Failed to connect to local Wyrelink daemon for %s; %s Error: %w", "status",
                              "retry.", ErrClosed);
  EXPECT_EQ(daemon.Message(),
            "Failed to connect to local Wyrelink daemon for status; retry. Error: use of closed network "
            "connection");
  EXPECT_TRUE(Is(daemon, ErrClosed));

  // An operand that is not an error, or is an empty one, is reported in the message and leaves
  // nothing to unwrap.
  EXPECT_EQ(Errorf("x %w", 5).Message(), "x %!w(int=5)");
  EXPECT_EQ(Errorf("x %w", Error{}).Message(), "x %!w(<nil>)");
  EXPECT_FALSE(Errorf("x %w", 5).Unwrap());
  EXPECT_EQ(Errorf("%w", Error::New("q")).Message(), "q");
}

TEST(FmtTest, SprintSprintlnAndAppendf) {
  // A space goes between two operands only when neither is a string: 1 and 2 are separated, while
  // "c" and 3.5 are not. Sprintln separates them regardless.
  EXPECT_EQ(Sprint("a", 1, 2, "b", "c", 3.5), "a1 2bc3.5");
  EXPECT_EQ(Sprintln("a", 1), "a 1\n");
  std::string out = "log: ";
  // Appends after the existing contents of out instead of replacing them.
  Appendf(out, "%s=%q", "k", "v");
  EXPECT_EQ(out, "log: k=\"v\"");
  EXPECT_EQ(Sprintf("no verbs"), "no verbs");
}

TEST(FmtTest, FormatStateReportsFlags) {
  // Prints the state its Format hook receives, making the parsed flags visible as text.
  struct Probe {
    void Format(FmtState& s, char verb) const {
      // Width and precision are printed with %v so that an absent one shows as <nil>, distinct
      // from an explicit zero.
      s.Write(Sprintf("%c plus=%t sharp=%t plusV=%t sharpV=%t minus=%t zero=%t space=%t wid=%v prec=%v", verb,
                      s.Plus(), s.Sharp(), s.PlusV(), s.SharpV(), s.Minus(), s.Zero(), s.Space(), s.Width(),
                      s.Precision()));
    }
  };
  // PlusV is set because + came with the verb v; Plus stays set alongside it.
  EXPECT_EQ(Sprintf("%+v", Probe{}),
            "v plus=true sharp=false plusV=true sharpV=false minus=false zero=false space=false wid=<nil> "
            "prec=<nil>");
  // SharpV stays false since the verb is x, although Sharp is set. 8.3 splits into width 8 and
  // precision 3.
  EXPECT_EQ(
      Sprintf("%#-8.3x", Probe{}),
      "x plus=false sharp=true plusV=false sharpV=false minus=true zero=false space=false wid=8 prec=3");
  // The leading 0 is read as a flag and only the 5 as the width.
  EXPECT_EQ(
      Sprintf("% 05d", Probe{}),
      "d plus=false sharp=false plusV=false sharpV=false minus=false zero=true space=true wid=5 prec=<nil>");
}

}  // namespace
}  // namespace wy
