#include "pie/pie.h"

#include <algorithm>

#include "base/fmt.h"
#include "pie/pie_internal.h"

namespace wy::pie {

using namespace std::chrono_literals;

Error rwCloser::Close() {
  const Error rerr = r_->Close();
  const Error werr = w_->Close();
  return werr ? werr : rerr;
}

std::unique_ptr<ReadCloser> Stdin() {
  return std::make_unique<detail::fileStream>(detail::stdinHandle(), detail::nullStdHandle);
}

std::unique_ptr<WriteCloser> Stdout() {
  return std::make_unique<detail::fileStream>(detail::stdoutHandle(), detail::nullStdHandle);
}

namespace detail {

fileStream::~fileStream() { Close(); }

bool fileStream::enter() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  busy_++;
  return true;
}

void fileStream::leave() {
  std::lock_guard lock(mu_);
  if (--busy_ == 0 && closed_) releaseHandle();
}

// Called with mu_ held.
Error fileStream::releaseHandle() {
  if (released_) return {};
  released_ = true;
  if (release_) {
    release_(h_);
    return {};
  }
  return closeHandle(h_);
}

std::expected<size_t, Error> fileStream::Read(std::span<char> p) {
  if (!enter()) return std::unexpected(ErrClosed);
  auto n = readHandle(h_, p);
  leave();
  return n;
}

std::expected<size_t, Error> fileStream::Write(std::string_view p) {
  if (!enter()) return std::unexpected(ErrClosed);
  Error err = writeHandle(h_, p);
  leave();
  if (err) return std::unexpected(err);
  return p.size();
}

Error fileStream::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return ErrClosed;
  closed_ = true;
  if (busy_ == 0) return releaseHandle();
  cancelHandle(h_);  // the last call to return releases it
  return {};
}

Error ioPipe::Close() {
  std::lock_guard lock(closeMu_);
  if (closed_) return *closed_;
  Error err = out_->Close();
  if (Error e = in_->Close()) err = e;
  closed_ = [&]() -> Error {
    if (Error e = child_->Interrupt()) return e;
    if (auto outcome = child_->Wait(std::chrono::milliseconds(1s))) return *outcome ? *outcome : err;
    if (Error e = child_->Kill()) return Errorf("error killing process after timeout: %s", e);
    return Error::New("process killed after timeout waiting for process to stop");
  }();
  return *closed_;
}

std::expected<std::string_view, Error> lineReader::Next() {
  constexpr size_t kChunk = 64 << 10;
  if (err_) return std::unexpected(err_);
  size_t scanned = head_;
  for (;;) {
    const size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos && nl - head_ <= max_) {
      std::string_view line(buf_.data() + head_, nl - head_);
      head_ = nl + 1;
      return line;
    }
    if (buf_.size() - head_ > max_) {
      err_ = Errorf("line longer than %d bytes", max_);
      buf_ = {};
      return std::unexpected(err_);
    }
    // Compact before reading more, so the buffer never holds more than one
    // line and one chunk.
    buf_.erase(0, head_);
    head_ = 0;
    scanned = buf_.size();
    buf_.resize(scanned + kChunk);
    auto n = r_.Read(std::span<char>(buf_.data() + scanned, kChunk));
    buf_.resize(scanned + (n ? *n : 0));
    if (!n) {
      const bool blank = std::all_of(buf_.begin(), buf_.end(),
                                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
      err_ = Is(n.error(), ErrEOF) && !blank ? ErrUnexpectedEOF : n.error();
      buf_ = {};
      return std::unexpected(err_);
    }
  }
}

std::expected<std::string, Error> lineReader::NextString() {
  constexpr size_t kHandOver = 64 << 10;
  auto line = Next();
  if (!line) return std::unexpected(line.error());
  if (line->size() < kHandOver || line->data() != buf_.data() || head_ != buf_.size())
    return std::string(*line);
  std::string out = std::move(buf_);
  out.pop_back();  // the line end
  buf_ = {};
  head_ = 0;
  return out;
}

}  // namespace detail

Server::Server(std::unique_ptr<detail::ioPipe> rwc) : rwc_(std::move(rwc)) {}

Server::~Server() { rwc_->Close(); }

uint32_t Server::Getpid() const { return rwc_->child().Pid(); }

void Server::Wait() { rwc_->child().Wait(std::nullopt); }

void Server::ServeCodec() { server_.ServeCodec(*rwc_); }

Error Server::Close() { return rwc_->Close(); }

std::expected<std::unique_ptr<Server>, Error> StartConsumer(OSFile errStream, const std::string& path,
                                                            const std::vector<std::string>& args) {
  auto s = detail::spawn(errStream, path, args);
  if (!s) return std::unexpected(s.error());
  auto rwc = std::make_unique<detail::ioPipe>(std::make_unique<detail::fileStream>(s->stdoutRead),
                                              std::make_unique<detail::fileStream>(s->stdinWrite),
                                              std::move(s->child));
  return std::unique_ptr<Server>(new Server(std::move(rwc)));
}

}  // namespace wy::pie
