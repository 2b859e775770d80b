#pragma once

// The bridge between a page's script and the host, shared by every backend.
//
// A bound name becomes a global script function that returns a promise; a call
// sends {id, method, params} through window.external.invoke, and the host
// answers by evaluating window._rpc[id].resolve(...) or .reject(...).
//
//   Bridge bridge([&](std::string js) { w.Dispatch([&, js] { w.Eval(js); }); });
//   auto stub = bridge.Bind("appLog", Func([](std::string text) { ... }));
//   ...                                           // stub runs in every document
//   bridge.Handle(textFromInvoke, documentURL);   // on the UI thread
//
// Func turns a C++ callable into a Binding: each parameter is decoded from the
// page's JSON (bool, std::string, numbers, jsonx::Value, and records with a
// jsonx ReadJSON such as ipn::MaskedPrefs), and the result is one of
//   void                      resolves with null
//   Error                     rejects with its text when set, else null
//   T                         resolves with T's JSON
//   std::expected<T, Error>   T's JSON, or rejects with the error's text
// where T is bool, a string, a number, jsonx::Value, std::optional of one
// (empty is null), or a record with a jsonx WriteJSON.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cmd/wyrelink-gui/webview/webview.h"
#include "types/jsonx/jsonx.h"
#include "types/jsonx/value.h"

namespace wy::webview {

// The text of a failed call whose argument count does not fit the function.
extern const Error ErrArgumentsMismatch;  // "function arguments mismatch"

namespace detail {

template <class T>
concept JsonxReadable = requires(types::jsonx::Reader& r, T& v) {
  ReadJSON(r, v);
};
template <class T>
concept JsonxWritable = requires(types::jsonx::Writer& w, const T& v) {
  WriteJSON(w, v);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class T>
inline constexpr bool kNever = false;

Error rangeError(std::string_view text, std::string_view type);
Error unsupportedFloat(double v);

}  // namespace detail

// Decodes one whole JSON text into v. null leaves v as it is.
template <class T>
Error FromJSON(std::string_view text, T& v) {
  namespace jsonx = types::jsonx;
  if constexpr (std::same_as<T, bool> || std::same_as<T, std::string> || detail::JsonxReadable<T>) {
    return jsonx::DecodeText(text, v);
  } else if constexpr (std::integral<T>) {
    jsonx::Reader r(text);
    if (!r.TryNull()) {
      if constexpr (std::is_signed_v<T>) {
        const int64_t n = r.ReadInt();
        if (r.Ok() && (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()))
          return detail::rangeError(text, "signed integer");
        v = static_cast<T>(n);
      } else {
        const uint64_t n = r.ReadUint();
        if (r.Ok() && n > std::numeric_limits<T>::max()) return detail::rangeError(text, "unsigned integer");
        v = static_cast<T>(n);
      }
    }
    r.ExpectEnd();
    return r.Err();
  } else if constexpr (std::floating_point<T>) {
    jsonx::Reader r(text);
    if (!r.TryNull()) v = static_cast<T>(r.ReadDouble());
    r.ExpectEnd();
    return r.Err();
  } else {
    static_assert(detail::kNever<T>, "the parameter type has no JSON decoding");
  }
}

// The JSON text of v as a page script may contain it: <, >, &, U+2028 and
// U+2029 appear only as \u sequences. Every JSON text the host puts into a
// script comes from here.
template <class T>
std::expected<std::string, Error> ToJSON(const T& v) {
  namespace jsonx = types::jsonx;
  std::string out;
  jsonx::Writer w(out);
  if constexpr (std::same_as<T, jsonx::Value>) {
    if (Error err = jsonx::Encode(v, out)) return std::unexpected(err);
  } else if constexpr (std::same_as<T, jsonx::Value::Object> || std::same_as<T, jsonx::Value::Array>) {
    return ToJSON(jsonx::Value(v));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v) return std::string("null");
    return ToJSON(*v);
  } else if constexpr (std::same_as<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::integral<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::integral<T>) {
    w.Uint(v);
  } else if constexpr (std::floating_point<T>) {
    if (!std::isfinite(v)) return std::unexpected(detail::unsupportedFloat(v));
    w.Double(v);
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    w.String(std::string_view(v));
  } else if constexpr (detail::JsonxWritable<T>) {
    WriteJSON(w, v);
  } else {
    static_assert(detail::kNever<T>, "the type has no JSON encoding");
  }
  return out;
}

namespace detail {

template <class F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (*)(A...)> {};

// A call's outcome as the bridge reports it.
template <class R>
std::expected<std::string, Error> resultJSON(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::same_as<T, Error>) {
    if (r) return std::unexpected(r);
    return std::string("null");
  } else if constexpr (IsExpected<T>::value) {
    static_assert(std::same_as<typename T::error_type, Error>, "second return value must be an error");
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<typename T::value_type>) {
      return std::string("null");
    } else {
      return ToJSON(*r);
    }
  } else {
    return ToJSON(r);
  }
}

}  // namespace detail

// A Binding that decodes the page's arguments into f's parameters and encodes
// its result (see the top of this file).
template <class F>
Binding Func(F f) {
  using Traits = detail::FnTraits<std::decay_t<F>>;
  using Args = typename Traits::Args;
  constexpr size_t n = std::tuple_size_v<Args>;
  Binding b;
  b.arity = n;
  b.call =
      [f = std::move(f)](const std::vector<std::string>& args) mutable -> std::expected<std::string, Error> {
    if (args.size() != n) return std::unexpected(ErrArgumentsMismatch);
    Args decoded;
    Error err;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((err = err ? err : FromJSON(args[I], std::get<I>(decoded))), ...);
    }
    (std::make_index_sequence<n>());
    if (err) return std::unexpected(err);
    if constexpr (std::is_void_v<typename Traits::Result>) {
      std::apply(f, std::move(decoded));
      return std::string("null");
    } else {
      return detail::resultJSON(std::apply(f, std::move(decoded)));
    }
  };
  return b;
}

// The reply scripts: the call id settles with a JSON result, or fails with a text.
std::string ResolveScript(int64_t id, std::string_view json);
std::string RejectScript(int64_t id, std::string_view text);
// The script that defines the global function name as a stub calling the host.
std::string StubScript(std::string_view name);

// The origin by which the host tells its own page from others:
//   - an address with a host (http://h, https://h:8443, app://x/…): the scheme
//     and host lower-cased and the port, "scheme://host[:port]", without the
//     scheme's default port (80 for http, 443 for https) and without any user
//     name or password;
//   - any other address (data:, file:, about:blank, …) has no origin a second
//     document could share: it is the whole address, without its fragment, so
//     only the very document the host loaded matches it.
// The empty address gives "", which matches nothing.
std::string Origin(std::string_view url);

// Whether a document or a navigation at url belongs to the page loaded from
// home: the same Origin, and home is not empty.
bool SameOrigin(std::string_view home, std::string_view url);

// The bound functions of one web view and the answers to the page's calls,
// for the page the window loaded (its home) and nothing else.
//
// Each backend reports where a call comes from and where the window is asked
// to go, in its own engine's terms; the rule is here. Calls from a document of
// another origin are not answered. The window never leaves the home origin and
// never opens a second window: such an address is handed to the opener
// (the system's browser, which takes web addresses only) when the user asked
// for it, and dropped when a script did.
class Bridge {
 public:
  // reply evaluates a script in the page after the current call has returned
  // (the backend dispatches it to its UI thread).
  explicit Bridge(std::function<void(std::string js)> reply) : reply_(std::move(reply)) {}

  // Stores fn under name (replacing an earlier one) and returns the stub script
  // that the backend runs in every document and in the current one.
  std::expected<std::string, Error> Bind(std::string_view name, Binding fn);

  // The address the host loads into the window (the backend's Navigate): its
  // origin becomes the only one that may call and that the window may show.
  void SetHome(std::string_view url);
  // Receives the addresses refused below that the user asked to open.
  void SetOpener(std::function<void(std::string_view url)> open);

  // Answers one text of window.external.invoke sent by the document at
  // documentURL; the function runs here, on the calling (UI) thread. A
  // document of another origin gets no answer (its promise stays pending);
  // false then.
  bool Handle(std::string_view message, std::string_view documentURL);

  // Whether the window (any of its frames) may load url. A refused address
  // goes to the opener when userInitiated (a click on a link, not a script).
  bool AllowNavigation(std::string_view url, bool userInitiated);
  // A new window (window.open, a link with a target) is never made; its
  // address goes to the opener when userInitiated.
  void RefuseNewWindow(std::string_view url, bool userInitiated);

 private:
  // Logs the line unless it repeats the previous refusal: a page that keeps
  // trying does not fill the log.
  void logRefusal(std::string line);
  void handOver(std::string_view url, bool userInitiated);

  std::mutex m_;  // guards bindings_, home_, opener_, lastRefusal_
  std::map<std::string, std::shared_ptr<const Binding>, std::less<>> bindings_;
  std::string home_;
  std::function<void(std::string_view)> opener_;
  std::string lastRefusal_;
  std::function<void(std::string)> reply_;
};

}  // namespace wy::webview
