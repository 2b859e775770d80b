#pragma once

// Go-style formatting. The program's log and error texts are Go format strings
// used as they stand ("loading prefs: store.ReadState(%q): %v"), so Sprintf
// reproduces Go's fmt output byte for byte: the verbs %v %+v %#v %T %d %x %X
// %o %O %b %c %q %U %t %s %e %E %f %F %g %G %p %w %%, the flags + - # 0 space,
// width and precision, Go's quoting (strconv.Quote), its shortest float forms,
// "<nil>" for absent values and the %!d(string=hi), %!v(MISSING),
// %!(EXTRA int=1) and %!(NOVERB) error forms. As in current Go, the 0 flag
// pads numbers only: strings and byte slices pad with spaces. Not supported:
// explicit argument indexes (%[1]d) and * for width or precision.
//
// Arguments are passed as FmtArg, a non-owning reference to one value that is
// valid for the duration of the call. What prints, and how:
//
//   bool, integers, float, double   as in Go. char is a byte (Go's uint8): %v of
//                                   'a' is 97, %c and %q give the character.
//   const char*, std::string, std::string_view, char arrays, std::filesystem::path
//                                   Go strings (UTF-8). A null char* is absent.
//   std::vector<uint8_t>, std::vector<char>, std::span<const uint8_t>
//                                   Go []byte: %s %q %x see the bytes, %v prints
//                                   [1 2 3]. std::array<uint8_t, N> is [N]uint8.
//   wy::Error                       its message (%v %s %q %w); no error is <nil>.
//   std::vector<T>, std::span<T>, std::array<T, N>
//                                   [a b c]; %#v []int{1, 2}.
//   std::map, std::unordered_map    map[k:v k2:v2] sorted by key.
//   std::chrono::duration           Go's time.Duration: 1.5s, 250ms, 1m30s, 2h0m0s.
//   T*, std::shared_ptr<T>, std::unique_ptr<T>
//                                   Go pointers: null is <nil> ((*T)(nil) for
//                                   %#v); at the top level a pointer to a record,
//                                   vector or map prints &{...} (&pkg.T{...} for
//                                   %#v), nested ones print their address, as Go's
//                                   do. A pointee with String() prints that.
//   std::optional<T>                like a pointer that prints its value: the
//                                   value, or <nil> ((*T)(nil) for %#v) when empty.
//   std::nullptr_t                  <nil>.
//   enums                           their number, unless the enum's namespace has
//                                   std::string String(E) (a Go Stringer) or
//                                   void Format(wy::FmtState&, char, E).
//   records                         through the members below.
//
// Records. A type prints itself with either or both of
//
//   void Format(wy::FmtState& s, char verb) const;  // its fields: Go's struct view
//   std::string String() const;                      // a Go Stringer
//
// String, when present, is used for %v %s %q %x %X as Go uses String methods;
// Format covers the rest (%#v, %+v without String, %d ...). The usual Format
// lists the fields and lets FmtState print them with the caller's verb and flags:
//
//   struct Prefs {
//     static constexpr std::string_view kGoType = "ipn.Prefs";  // for %T and %#v
//     std::string ControlURL;
//     bool RouteAll = false;
//     void Format(wy::FmtState& s, char) const {
//       s.Struct({{"ControlURL", ControlURL}, {"RouteAll", RouteAll}});
//     }
//   };
//   Sprintf("%v", p)   -> {https://x true}
//   Sprintf("%+v", p)  -> {ControlURL:https://x RouteAll:true}
//   Sprintf("%#v", p)  -> ipn.Prefs{ControlURL:"https://x", RouteAll:true}
//   Sprintf("%v", &p)  -> &{https://x true}
//
// The Go type name comes from a member `static constexpr std::string_view kGoType`
// or from `std::string_view GoTypeName(const T*)` found by ADL (the way for
// enums); without either it is made from the C++ name (wy::ipn::State ->
// ipn.State).

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace wy {

class FmtArg;
class FmtState;
struct FmtField;

namespace fmt_internal {

struct Ops {
  void (*format)(FmtState& s, const void* v);
  void (*type)(std::string& out);
  const void* (*address)(const void* v);  // for %p; null when the value is no reference
};

enum class IntName : uint8_t {
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64
};

// What a pointee offers, for the pointer rules (see PrintPointer).
enum Caps : unsigned { kStringer = 1, kComposite = 2, kFormatter = 4 };

struct Access;
template <class T>
void AppendType(std::string& out);

// Customisation points are found by argument-dependent lookup only.
void Format() = delete;
void String() = delete;
void GoTypeName() = delete;

template <class T>
concept HasFormatMember = requires(const T& v, FmtState& s) {
  v.Format(s, 'v');
};
template <class T>
concept HasStringMember = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string_view>;
};
template <class T>
concept HasAdlFormat = requires(FmtState& s, T v) {
  Format(s, 'v', v);
};
template <class T>
concept HasAdlString = requires(T v) {
  { String(v) } -> std::convertible_to<std::string_view>;
};
template <class T>
concept HasGoTypeMember = requires {
  { T::kGoType } -> std::convertible_to<std::string_view>;
};
template <class T>
concept HasAdlGoTypeName = requires(const T* p) {
  { GoTypeName(p) } -> std::convertible_to<std::string_view>;
};

template <class T>
inline constexpr bool kIsCharLike = std::is_same_v<T, char> || std::is_same_v<T, char8_t>;
template <class T>
inline constexpr bool kIsByteLike =
    kIsCharLike<T> || std::is_same_v<T, unsigned char> || std::is_same_v<T, std::byte>;
template <class T>
inline constexpr bool kIsWideChar =
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
struct StringTraits : std::false_type {};
template <class C, class Tr, class A>
struct StringTraits<std::basic_string<C, Tr, A>> : std::bool_constant<kIsCharLike<C>> {};
template <class C, class Tr>
struct StringTraits<std::basic_string_view<C, Tr>> : std::bool_constant<kIsCharLike<C>> {};

template <class T>
struct SeqTraits : std::false_type {};
template <class T, class A>
struct SeqTraits<std::vector<T, A>> : std::true_type {
  using Elem = T;
};
template <class T, size_t E>
struct SeqTraits<std::span<T, E>> : std::true_type {
  using Elem = std::remove_cv_t<T>;
};

template <class T>
struct ArrayTraits : std::false_type {};
template <class T, size_t N>
struct ArrayTraits<std::array<T, N>> : std::true_type {
  using Elem = T;
  static constexpr size_t kSize = N;
};

template <class T>
struct MapTraits : std::false_type {};
template <class K, class V, class C, class A>
struct MapTraits<std::map<K, V, C, A>> : std::true_type {
  using Key = K;
  using Value = V;
  static constexpr bool kSorted = true;
};
template <class K, class V, class H, class E, class A>
struct MapTraits<std::unordered_map<K, V, H, E, A>> : std::true_type {
  using Key = K;
  using Value = V;
  static constexpr bool kSorted = false;
};

template <class T>
struct PointerTraits : std::false_type {};
template <class T>
struct PointerTraits<T*> : std::bool_constant<!std::is_function_v<T>> {
  using Pointee = std::remove_cv_t<T>;
};
template <class T>
struct PointerTraits<std::shared_ptr<T>> : std::true_type {
  using Pointee = std::remove_cv_t<T>;
};
template <class T, class D>
struct PointerTraits<std::unique_ptr<T, D>> : std::true_type {
  using Pointee = std::remove_cv_t<T>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

enum class Cat {
  kNone,
  kNil,
  kBool,
  kInt,
  kFloat,
  kCString,
  kCharArray,
  kString,
  kPath,
  kError,
  kBytes,
  kByteArray,
  kDuration,
  kOptional,
  kPointer,
  kSeq,
  kArray,
  kMap,
  kEnum,
  kRecord,
};

template <class T>
consteval Cat CategoryOf();

template <class T>
inline constexpr bool kPrintable = CategoryOf<std::remove_cv_t<T>>() != Cat::kNone;

template <class T>
consteval Cat CategoryOf() {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return Cat::kNil;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Cat::kBool;
  } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, std::byte>) {
    return Cat::kInt;
  } else if constexpr (std::is_floating_point_v<T>) {
    return Cat::kFloat;
  } else if constexpr (std::is_array_v<T>) {
    return kIsCharLike<std::remove_cv_t<std::remove_extent_t<T>>> ? Cat::kCharArray : Cat::kNone;
  } else if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (kIsCharLike<P>) {
      return Cat::kCString;
    } else if constexpr (kIsWideChar<P>) {
      return Cat::kNone;  // it would print as an address: convert it to UTF-8 first
    } else {
      return PointerTraits<T>::value ? Cat::kPointer : Cat::kNone;
    }
  } else if constexpr (StringTraits<T>::value) {
    return Cat::kString;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return Cat::kPath;
  } else if constexpr (std::is_same_v<T, Error>) {
    return Cat::kError;
  } else if constexpr (SeqTraits<T>::value) {
    using E = typename SeqTraits<T>::Elem;
    return kIsByteLike<E> ? Cat::kBytes : kPrintable<E> ? Cat::kSeq : Cat::kNone;
  } else if constexpr (ArrayTraits<T>::value) {
    using E = typename ArrayTraits<T>::Elem;
    return kIsByteLike<E> ? Cat::kByteArray : kPrintable<E> ? Cat::kArray : Cat::kNone;
  } else if constexpr (MapTraits<T>::value) {
    return kPrintable<typename MapTraits<T>::Key> && kPrintable<typename MapTraits<T>::Value> ? Cat::kMap
                                                                                              : Cat::kNone;
  } else if constexpr (IsDuration<T>::value) {
    return Cat::kDuration;
  } else if constexpr (IsOptional<T>::value) {
    return kPrintable<typename T::value_type> ? Cat::kOptional : Cat::kNone;
  } else if constexpr (PointerTraits<T>::value) {
    return Cat::kPointer;
  } else if constexpr (std::is_enum_v<T>) {
    return Cat::kEnum;
  } else if constexpr (HasFormatMember<T> || HasStringMember<T>) {
    return Cat::kRecord;
  } else {
    return Cat::kNone;
  }
}

// Go's name for an integer type: int and unsigned are Go's int and uint, the
// others go by size (long is int32 on Windows, int64 elsewhere).
template <class T>
consteval IntName IntNameOf() {
  if (std::is_same_v<T, int>) return IntName::kInt;
  if (std::is_same_v<T, unsigned>) return IntName::kUint;
  if (kIsByteLike<T>) return IntName::kUint8;
  constexpr int kLog = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
  return static_cast<IntName>((std::is_signed_v<T> ? 1 : 6) + kLog);
}

template <class T>
concept Printable = kPrintable<T>;

}  // namespace fmt_internal

// A non-owning, type-erased reference to one argument. Construct it only as a
// parameter (it may point at a temporary of the enclosing full expression).
class FmtArg {
 public:
  template <fmt_internal::Printable T>
  FmtArg(const T& v) noexcept;  // NOLINT(google-explicit-constructor): implicit by design

 private:
  friend class FmtState;
  friend struct fmt_internal::Access;

  enum class Kind : uint8_t { kNil, kBool, kInt, kUint, kFloat, kString, kBytes, kError, kObject };
  struct Text {
    const char* p;
    size_t n;
  };
  struct Object {
    const void* p;
    const fmt_internal::Ops* ops;
  };

  union {
    bool b_;
    int64_t i_;
    uint64_t u_;
    double f_;
    Text s_;
    Object o_ = {nullptr, nullptr};
  };
  Kind kind_ = Kind::kNil;
  uint8_t sub_ = 0;  // kInt/kUint: IntName; kFloat: 32 or 64 bits
};

// One named field for FmtState::Struct.
struct FmtField {
  std::string_view name;
  FmtArg value;
};

// The printer's state handed to Format: the verb's flags, width and precision,
// and ways to print nested values with them.
class FmtState {
 public:
  FmtState(const FmtState&) = delete;
  FmtState& operator=(const FmtState&) = delete;

  // The verb being printed ('?' for a verb outside ASCII).
  char Verb() const { return verb_ < 0x80 ? static_cast<char>(verb_) : '?'; }
  // Flags as Go's fmt.State.Flag reports them: Plus is true for %+v too, Sharp for %#v.
  bool Plus() const { return plus_ || plus_v_; }
  bool Sharp() const { return sharp_ || sharp_v_; }
  bool Minus() const { return minus_; }
  bool Space() const { return space_; }
  bool Zero() const { return zero_; }
  // %+v (show field names) and %#v (Go syntax).
  bool PlusV() const { return plus_v_; }
  bool SharpV() const { return sharp_v_; }
  std::optional<int> Width() const { return wid_present_ ? std::optional<int>(wid_) : std::nullopt; }
  std::optional<int> Precision() const { return prec_present_ ? std::optional<int>(prec_) : std::nullopt; }
  // 0 for an argument, 1 for its fields or elements, and so on.
  int Depth() const { return depth_; }

  // Raw output, no padding.
  void Write(std::string_view s) { buf_.append(s); }
  void WriteByte(char c) { buf_.push_back(c); }

  // Prints a field or element with the current verb (or another) and flags.
  void Print(const FmtArg& v);
  void Print(const FmtArg& v, char verb);
  // Go's struct forms: {a b}, {A:a B:b} for %+v, pkg.T{A:a, B:b} for %#v; any
  // other verb is applied to each field ({1 %!d(string=x)}). Without goType the
  // type name of the value being printed is used.
  void Struct(std::string_view goType, std::initializer_list<FmtField> fields);
  void Struct(std::initializer_list<FmtField> fields);
  // Prints the value being formatted as a Go string, signed or unsigned integer
  // of its own type: the verb's rules apply and a wrong verb gives
  // %!d(pkg.T=...). For string-based types and enums.
  void PrintString(std::string_view s);
  void PrintInt(int64_t v);
  void PrintUint(uint64_t v);
  // Writes Go's %!x(pkg.T=value) for a verb the value does not support.
  void BadVerb();

 private:
  friend struct fmt_internal::Access;
  friend void Vappendf(std::string& out, std::string_view format, std::span<const FmtArg> args);
  friend std::string Vsprint(std::span<const FmtArg> args, bool ln);
  friend Error Verrorf(std::string_view format, std::span<const FmtArg> args);

  explicit FmtState(std::string& buf) : buf_(buf) {}

  static bool IsString(const FmtArg& a) { return a.kind_ == FmtArg::Kind::kString; }
  // The error a holds, or null.
  static const Error* AsError(const FmtArg& a) {
    return a.kind_ == FmtArg::Kind::kError ? static_cast<const Error*>(a.o_.p) : nullptr;
  }

  void Run(std::string_view format, std::span<const FmtArg> args);
  void ClearFlags();
  void PrintArg(const FmtArg& a, char32_t verb);
  void Dispatch(const FmtArg& a);
  void PrintNested(const FmtArg& a, char32_t verb);
  void PrintSame(const FmtArg& a);
  bool UseString() const;
  void AppendArgType(const FmtArg& a, std::string& out) const;

  void WritePadding(int n, bool zero_ok = true);
  void WriteRune(char32_t r);
  void PadFrom(size_t start, bool zero_ok = true);
  void FmtBool(bool v);
  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void FmtIntegerVerb(uint64_t u, bool is_signed);
  void Fmt0x64(uint64_t v, bool leading0x);
  void FmtUnicode(uint64_t u);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  std::string_view Truncate(std::string_view s) const;
  void FmtS(std::string_view s);
  void FmtSbx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);
  void FmtString(std::string_view s, char32_t verb);
  void FmtBytes(std::string_view b, bool array);
  void FmtFloatVerb(double v, int bits);
  void FmtFloat(double v, int bits, char verb, int prec);
  void FmtPointer(uintptr_t u);
  void PrintError(const Error& e);
  void PrintPointer(const void* addr, const FmtArg* pointee, unsigned caps);
  void OpenList(bool map);
  void ListSep(size_t i);
  void CloseList(bool map);
  void PrintDuration(int64_t ns);

  std::string& buf_;
  int wid_ = 0;
  int prec_ = 0;
  bool wid_present_ = false;
  bool prec_present_ = false;
  bool minus_ = false;
  bool plus_ = false;
  bool sharp_ = false;
  bool space_ = false;
  bool zero_ = false;
  bool plus_v_ = false;
  bool sharp_v_ = false;
  bool erroring_ = false;   // inside a %!x(...) form: String methods are not used
  bool wrap_errs_ = false;  // Errorf: %w accepts errors
  char32_t verb_ = 'v';
  int depth_ = 0;
  int wrapped_ = -1;  // argument index of Errorf's first %w
  const FmtArg* cur_ = nullptr;
};

// Formats like Go's fmt.Sprintf.
std::string Vsprintf(std::string_view format, std::span<const FmtArg> args);
// Appends the formatted text to out.
void Vappendf(std::string& out, std::string_view format, std::span<const FmtArg> args);
// Go's Sprint (a space between operands when neither is a string) and Sprintln
// (spaces between all operands, and a newline).
std::string Vsprint(std::span<const FmtArg> args, bool ln);
// Go's fmt.Errorf: the formatted text as an error that wraps the argument of
// the first %w (Is and As look through it).
Error Verrorf(std::string_view format, std::span<const FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Vsprintf(format, {});
  } else {
    const FmtArg list[] = {args...};
    return Vsprintf(format, list);
  }
}

template <class... A>
void Appendf(std::string& out, std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    Vappendf(out, format, {});
  } else {
    const FmtArg list[] = {args...};
    Vappendf(out, format, list);
  }
}

template <class... A>
std::string Sprint(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return {};
  } else {
    const FmtArg list[] = {args...};
    return Vsprint(list, false);
  }
}

template <class... A>
std::string Sprintln(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return "\n";
  } else {
    const FmtArg list[] = {args...};
    return Vsprint(list, true);
  }
}

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Verrorf(format, {});
  } else {
    const FmtArg list[] = {args...};
    return Verrorf(format, list);
  }
}

// ---------------------------------------------------------------------------
// Implementation of the templates above.

namespace fmt_internal {

void AppendIntType(std::string& out, IntName n);
// A Go-looking name made from the C++ one; strip_pointer drops one trailing '*'.
void AppendCxxType(std::string& out, const std::type_info& t, bool strip_pointer);

template <class T>
void AppendType(std::string& out) {
  using U = std::remove_cv_t<T>;
  constexpr Cat c = CategoryOf<U>();
  if constexpr (c == Cat::kNil) {
    out += "<nil>";
  } else if constexpr (c == Cat::kBool) {
    out += "bool";
  } else if constexpr (c == Cat::kInt) {
    AppendIntType(out, IntNameOf<U>());
  } else if constexpr (c == Cat::kFloat) {
    out += std::is_same_v<U, float> ? "float32" : "float64";
  } else if constexpr (c == Cat::kCString || c == Cat::kCharArray || c == Cat::kString || c == Cat::kPath) {
    out += "string";
  } else if constexpr (c == Cat::kError) {
    out += "error";
  } else if constexpr (c == Cat::kBytes) {
    out += "[]uint8";
  } else if constexpr (c == Cat::kSeq) {
    out += "[]";
    AppendType<typename SeqTraits<U>::Elem>(out);
  } else if constexpr (c == Cat::kArray || c == Cat::kByteArray) {
    out += '[';
    out += std::to_string(ArrayTraits<U>::kSize);
    out += ']';
    if constexpr (c == Cat::kByteArray)
      out += "uint8";
    else
      AppendType<typename ArrayTraits<U>::Elem>(out);
  } else if constexpr (c == Cat::kMap) {
    out += "map[";
    AppendType<typename MapTraits<U>::Key>(out);
    out += ']';
    AppendType<typename MapTraits<U>::Value>(out);
  } else if constexpr (c == Cat::kDuration) {
    out += "time.Duration";
  } else if constexpr (c == Cat::kOptional) {
    out += '*';
    AppendType<typename U::value_type>(out);
  } else if constexpr (c == Cat::kPointer) {
    using P = typename PointerTraits<U>::Pointee;
    if constexpr (std::is_void_v<P>) {
      out += "unsafe.Pointer";
    } else if constexpr (kPrintable<P>) {
      out += '*';
      AppendType<P>(out);
    } else {
      out += '*';
      AppendCxxType(out, typeid(P*), true);  // P may be incomplete
    }
  } else if constexpr (HasGoTypeMember<U>) {
    out += std::string_view(U::kGoType);
  } else if constexpr (HasAdlGoTypeName<U>) {
    out += std::string_view(GoTypeName(static_cast<const U*>(nullptr)));
  } else {
    AppendCxxType(out, typeid(U), false);
  }
}

template <class T>
constexpr unsigned CapsOf() {
  constexpr Cat c = CategoryOf<T>();
  unsigned caps = 0;
  if constexpr (c == Cat::kRecord) {
    if constexpr (HasStringMember<T>) caps |= kStringer;
    if constexpr (HasFormatMember<T>) caps |= kComposite;
  } else if constexpr (c == Cat::kEnum) {
    if constexpr (HasAdlFormat<T>) {
      caps |= kFormatter;
    } else if constexpr (HasAdlString<T>) {
      caps |= kStringer;
    }
  } else if constexpr (c == Cat::kDuration) {
    caps |= kStringer;
  } else if constexpr (c == Cat::kSeq || c == Cat::kArray || c == Cat::kMap || c == Cat::kBytes ||
                       c == Cat::kByteArray) {
    caps |= kComposite;
  }
  return caps;
}

// The FmtState internals the templates use.
struct Access {
  static bool UseString(const FmtState& s) { return s.UseString(); }
  static bool Erroring(const FmtState& s) { return s.erroring_; }
  static void PrintSame(FmtState& s, const FmtArg& v) { s.PrintSame(v); }
  static void PrintPointer(FmtState& s, const void* addr, const FmtArg* pointee, unsigned caps) {
    s.PrintPointer(addr, pointee, caps);
  }
  static void OpenList(FmtState& s, bool map) { s.OpenList(map); }
  static void ListSep(FmtState& s, size_t i) { s.ListSep(i); }
  static void CloseList(FmtState& s, bool map) { s.CloseList(map); }
  static void PrintBytes(FmtState& s, const void* data, size_t n);
  static void PrintDuration(FmtState& s, int64_t ns) { s.PrintDuration(ns); }
};

template <class P>
const void* RawAddress(const P& p) {
  if constexpr (std::is_pointer_v<P>) {
    return static_cast<const void*>(p);
  } else {
    return static_cast<const void*>(p.get());
  }
}

template <class T>
void FormatObject(FmtState& s, const void* p) {
  const T& v = *static_cast<const T*>(p);
  constexpr Cat c = CategoryOf<T>();
  if constexpr (c == Cat::kPath) {
    const std::u8string text = v.u8string();
    s.PrintString(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } else if constexpr (c == Cat::kByteArray) {
    Access::PrintBytes(s, v.data(), v.size());
  } else if constexpr (c == Cat::kDuration) {
    Access::PrintDuration(s, std::chrono::duration_cast<std::chrono::nanoseconds>(v).count());
  } else if constexpr (c == Cat::kOptional) {
    if (v) {
      Access::PrintSame(s, FmtArg(*v));
    } else {
      Access::PrintPointer(s, nullptr, nullptr, CapsOf<typename T::value_type>());
    }
  } else if constexpr (c == Cat::kPointer) {
    using P = typename PointerTraits<T>::Pointee;
    const void* addr = RawAddress(v);
    if constexpr (!std::is_void_v<P> && kPrintable<P>) {
      if (addr) {
        const FmtArg pointee(*v);
        Access::PrintPointer(s, addr, &pointee, CapsOf<P>());
        return;
      }
      Access::PrintPointer(s, nullptr, nullptr, CapsOf<P>());
    } else {
      Access::PrintPointer(s, addr, nullptr, 0);
    }
  } else if constexpr (c == Cat::kSeq || c == Cat::kArray) {
    Access::OpenList(s, false);
    size_t i = 0;
    for (auto&& e : v) {
      Access::ListSep(s, i++);
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(e)>, bool>) {
        const bool b = e;  // std::vector<bool> hands out temporaries
        s.Print(FmtArg(b));
      } else {
        s.Print(FmtArg(e));
      }
    }
    Access::CloseList(s, false);
  } else if constexpr (c == Cat::kMap) {
    Access::OpenList(s, true);
    auto entry = [&s](size_t i, const auto& k, const auto& val) {
      Access::ListSep(s, i);
      s.Print(FmtArg(k));
      s.WriteByte(':');
      s.Print(FmtArg(val));
    };
    size_t i = 0;
    if constexpr (MapTraits<T>::kSorted) {
      for (const auto& [k, val] : v) entry(i++, k, val);
    } else {
      std::vector<const typename T::value_type*> sorted;
      sorted.reserve(v.size());
      for (const auto& kv : v) sorted.push_back(&kv);
      std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      for (const auto* kv : sorted) entry(i++, kv->first, kv->second);
    }
    Access::CloseList(s, true);
  } else if constexpr (c == Cat::kEnum) {
    const auto n = static_cast<std::underlying_type_t<T>>(v);
    if constexpr (HasAdlFormat<T>) {
      if (!Access::Erroring(s)) {
        Format(s, s.Verb(), v);
        return;
      }
    } else if constexpr (HasAdlString<T>) {
      if (Access::UseString(s)) {
        s.PrintString(std::string_view(String(v)));
        return;
      }
    }
    if constexpr (std::is_signed_v<decltype(n)>) {
      s.PrintInt(n);
    } else {
      s.PrintUint(n);
    }
  } else if constexpr (c == Cat::kRecord) {
    if constexpr (HasStringMember<T> && HasFormatMember<T>) {
      if (Access::UseString(s)) {
        s.PrintString(std::string_view(v.String()));
      } else {
        v.Format(s, s.Verb());
      }
    } else if constexpr (HasFormatMember<T>) {
      v.Format(s, s.Verb());
    } else {
      s.PrintString(std::string_view(v.String()));
    }
  }
}

template <class T>
void TypeObject(std::string& out) {
  AppendType<T>(out);
}

template <class T>
const void* AddressObject(const void* p) {
  const T& v = *static_cast<const T*>(p);
  if constexpr (PointerTraits<T>::value) {
    return RawAddress(v);
  } else {
    return static_cast<const void*>(v.data());
  }
}

// %p works on pointers and slices (std::vector<bool> has no data to point at).
template <class T>
constexpr auto AddressOf() -> const void* (*)(const void*) {
  if constexpr (PointerTraits<T>::value || (SeqTraits<T>::value && requires(const T& v) { v.data(); })) {
    return &AddressObject<T>;
  } else {
    return nullptr;
  }
}

template <class T>
inline constexpr Ops kOps = {&FormatObject<T>, &TypeObject<T>, AddressOf<T>()};

}  // namespace fmt_internal

template <fmt_internal::Printable T>
FmtArg::FmtArg(const T& v) noexcept {
  using fmt_internal::Cat;
  using U = std::remove_cv_t<T>;
  constexpr Cat c = fmt_internal::CategoryOf<U>();
  if constexpr (c == Cat::kNil) {
    kind_ = Kind::kNil;
  } else if constexpr (c == Cat::kBool) {
    kind_ = Kind::kBool;
    b_ = v;
  } else if constexpr (c == Cat::kInt) {
    sub_ = static_cast<uint8_t>(fmt_internal::IntNameOf<U>());
    if constexpr (fmt_internal::kIsByteLike<U>) {  // char is a byte whatever its signedness
      kind_ = Kind::kUint;
      u_ = static_cast<unsigned char>(v);
    } else if constexpr (std::is_signed_v<U>) {
      kind_ = Kind::kInt;
      i_ = v;
    } else {
      kind_ = Kind::kUint;
      u_ = v;
    }
  } else if constexpr (c == Cat::kFloat) {
    kind_ = Kind::kFloat;
    f_ = static_cast<double>(v);
    sub_ = std::is_same_v<U, float> ? 32 : 64;
  } else if constexpr (c == Cat::kCString) {
    if (v) {
      kind_ = Kind::kString;
      s_ = {reinterpret_cast<const char*>(v),
            std::char_traits<char>::length(reinterpret_cast<const char*>(v))};
    }
  } else if constexpr (c == Cat::kCharArray) {
    const char* p = reinterpret_cast<const char*>(v);
    size_t n = 0;
    while (n < std::extent_v<U> && p[n] != '\0') ++n;
    kind_ = Kind::kString;
    s_ = {p, n};
  } else if constexpr (c == Cat::kString) {
    kind_ = Kind::kString;
    s_ = {reinterpret_cast<const char*>(v.data()), v.size()};
  } else if constexpr (c == Cat::kError) {
    kind_ = Kind::kError;
    o_ = {&v, nullptr};
  } else if constexpr (c == Cat::kBytes) {
    kind_ = Kind::kBytes;
    s_ = {reinterpret_cast<const char*>(v.data()), v.size()};
  } else {
    kind_ = Kind::kObject;
    o_ = {&v, &fmt_internal::kOps<U>};
  }
}

}  // namespace wy
