#include "base/error.h"

namespace wy {

Error Error::New(std::string msg) { return Error(std::make_shared<const Impl>(std::move(msg))); }

Error Error::Wrap(std::string msg, Error cause) {
  return Error(std::make_shared<const Impl>(std::move(msg), std::move(cause)));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return impl_ ? impl_->msg : empty;
}

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  for (Error e = err; e; e = e.Unwrap()) {
    if (e == target) return true;
  }
  return false;
}

const Error ErrEOF = Error::New("EOF");
const Error ErrUnexpectedEOF = Error::New("unexpected EOF");
const Error ErrClosed = Error::New("use of closed network connection");
const Error ErrContextCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

}  // namespace wy
