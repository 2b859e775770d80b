#pragma once

// Error values in the manner of the system's own conventions: a message, an
// optional wrapped cause (the %w of Errorf), and identity for sentinels so a
// caller can ask Is(err, ErrEOF) however deeply the sentinel was wrapped.
//
// A default-constructed Error is "no error" (Go's nil): it converts to false.

#include <memory>
#include <string>
#include <string_view>

namespace wy {

class Error {
 public:
  struct Impl;

  Error() = default;
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  // A new error with the given text.
  static Error New(std::string msg);
  // A new error with the given text that wraps cause (Is and As look through it).
  static Error Wrap(std::string msg, Error cause);

  explicit operator bool() const { return impl_ != nullptr; }
  // The error's text; empty for no error.
  const std::string& Message() const;
  // The wrapped cause, or no error.
  Error Unwrap() const;
  const Impl* impl() const { return impl_.get(); }

  // Identity: two Errors are equal when they are the same error value.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// Payload of an error. Subclass it for errors that callers inspect by type (see
// As), the way AccessDeniedError is.
struct Error::Impl {
  explicit Impl(std::string m, Error c = {}) : msg(std::move(m)), cause(std::move(c)) {}
  virtual ~Impl() = default;
  std::string msg;  // the full text, including the wrapped cause's text
  Error cause;      // the wrapped error, or none
};

inline Error Error::Unwrap() const { return impl_ ? impl_->cause : Error{}; }

// Whether err or any error it wraps is target (by identity).
bool Is(const Error& err, const Error& target);

// The first payload of type T in err's chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (Error e = err; e; e = e.Unwrap()) {
    if (auto* p = dynamic_cast<const T*>(e.impl())) return p;
  }
  return nullptr;
}

// Sentinels shared across the program.
extern const Error ErrEOF;               // "EOF": end of stream at a message boundary
extern const Error ErrUnexpectedEOF;     // "unexpected EOF": end of stream inside a message
extern const Error ErrClosed;            // "use of closed network connection"
extern const Error ErrContextCanceled;   // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

}  // namespace wy
