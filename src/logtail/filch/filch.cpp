#include "logtail/filch/filch.h"

#include <algorithm>
#include <cstdio>

#include "base/fmt.h"
#include "logtail/filch/file.h"

namespace wy::logtail::filch {

namespace {

// Checking the size costs a system call: once every this many writes.
constexpr int kWritesPerSizeCheck = 100;
constexpr size_t kInitialReadBuffer = 4032;

// Copies src from its position to dst at its position; counts the bytes.
Error copyAll(File& dst, File& src, int64_t* copied = nullptr) {
  std::vector<char> buf(64 << 10);
  for (;;) {
    auto n = src.Read(buf);
    if (!n) return n.error();
    if (*n == 0) return {};
    if (Error e = dst.Write(std::string_view(buf.data(), *n))) return e;
    if (copied) *copied += static_cast<int64_t>(*n);
  }
}

// Copies all of src over dst, then empties src; both end rewound. dst is cut
// to the copied length: its older, longer content must not be read out after
// the copy. The first error is returned; src is emptied whatever happened.
Error moveContents(File& dst, File& src) {
  Error first;
  auto keep = [&](Error e) {
    if (e && !first) first = std::move(e);
  };
  keep(src.Rewind());
  keep(dst.Rewind());
  if (!first) {
    int64_t copied = 0;
    keep(copyAll(dst, src, &copied));
    if (!first) keep(dst.Truncate(copied));
  }
  keep(src.Rewind());
  keep(src.Truncate(0));
  keep(dst.Rewind());
  return first;
}

// Appends all of src to dst, then empties src; both end rewound. Used when a
// run ended with records in both files: the older file's are not all sent
// yet, so they stay first and the newer file's follow them.
Error appendContents(File& dst, File& src) {
  Error first;
  auto keep = [&](Error e) {
    if (e && !first) first = std::move(e);
  };
  keep(src.Rewind());
  keep(dst.SeekEnd());
  if (!first) keep(copyAll(dst, src));
  keep(src.Rewind());
  keep(src.Truncate(0));
  keep(dst.Rewind());
  return first;
}

}  // namespace

// Lines of a file from its current position, read in growing blocks.
struct Filch::lineReader {
  explicit lineReader(File& f) : f(f) { buf.reserve(kInitialReadBuffer); }

  // A line with its newline, a last line without one, nothing at the end.
  std::expected<std::optional<std::string>, Error> Next() {
    for (;;) {
      if (size_t nl = buf.find('\n', start); nl != std::string::npos) {
        if (nl + 1 - start > kMaxLineSize) return std::unexpected(tooLong());
        std::string line = buf.substr(start, nl + 1 - start);
        start = nl + 1;
        return line;
      }
      if (buf.size() - start > kMaxLineSize) return std::unexpected(tooLong());
      if (eof) {
        if (start == buf.size()) return std::nullopt;
        std::string line = buf.substr(start);
        start = buf.size();
        return line;
      }
      // Keep only the unread part, then read more after it.
      buf.erase(0, start);
      start = 0;
      const size_t have = buf.size();
      buf.resize(have + std::max(kInitialReadBuffer, have));
      auto n = f.Read(std::span<char>(buf.data() + have, buf.size() - have));
      if (!n) {
        buf.resize(have);
        return std::unexpected(n.error());
      }
      buf.resize(have + *n);
      if (*n == 0) eof = true;
    }
  }

  static Error tooLong() { return Errorf("filch: a line is longer than %d bytes", kMaxLineSize); }

  File& f;
  std::string buf;
  size_t start = 0;
  bool eof = false;
};

std::expected<std::unique_ptr<Filch>, Error> New(std::string_view prefix, Options opts) {
  auto fail = [](const Error& e) { return std::unexpected(Errorf("filch: %s", e.Message())); };
  auto f1 = File::Open(std::string(prefix) + ".log1.txt");
  if (!f1) return fail(f1.error());
  auto f2 = File::Open(std::string(prefix) + ".log2.txt");
  if (!f2) return fail(f2.error());
  auto size1 = (*f1)->Size();
  if (!size1) return fail(size1.error());
  auto size2 = (*f2)->Size();
  if (!size2) return fail(size2.error());

  std::unique_ptr<Filch> f(new Filch());
  if (opts.MaxFileSize > 0) f->maxFileSize_ = opts.MaxFileSize;
  f->recovered_ = *size1 + *size2;
  if (*size1 > 0 && *size2 == 0) {
    f->cur_ = std::move(*f2);
    f->alt_ = std::move(*f1);
  } else if (*size1 == 0 && *size2 > 0) {
    f->cur_ = std::move(*f1);
    f->alt_ = std::move(*f2);
  } else if (*size1 > 0 && *size2 > 0) {
    // The older file is read out first; the newer one's records go after
    // them, into it, and the newer one takes the new writes.
    auto t1 = (*f1)->ModTime();
    if (!t1) return fail(t1.error());
    auto t2 = (*f2)->ModTime();
    if (!t2) return fail(t2.error());
    std::unique_ptr<File> older = std::move(*f2), newer = std::move(*f1);
    if (*t1 < *t2) std::swap(older, newer);
    if (Error err = appendContents(*older, *newer)) {
      std::string text = Sprintf("filch: recover move failed: %v\n", err);
      std::fputs(text.c_str(), stderr);
      (void)older->Write(text);
    }
    f->cur_ = std::move(newer);
    f->alt_ = std::move(older);
  } else {
    f->cur_ = std::move(*f1);
    f->alt_ = std::move(*f2);
  }
  if (f->recovered_ > 0) {
    std::lock_guard l(f->mu_);
    if (Error err = f->startReader()) return fail(err);
  }
  if (opts.ReplaceStderr) {
    auto saved = SavedStderr::Save();
    if (!saved) return fail(Errorf("dup2Stderr: %w", saved.error()));
    if (Error err = f->cur_->TakeStderr()) return fail(Errorf("dup2Stderr: %w", err));
    f->origStderr_ = std::move(*saved);
  }
  return f;
}

Filch::~Filch() { (void)Close(); }

Error Filch::startReader() {
  if (Error err = alt_->Rewind()) return err;
  altscan_ = std::make_unique<lineReader>(*alt_);
  return {};
}

std::expected<size_t, Error> Filch::Write(std::string_view b) {
  std::lock_guard l(mu_);
  if (!cur_) return std::unexpected(Error::New("filch: closed"));
  if (writeCounter_ == kWritesPerSizeCheck) {
    writeCounter_ = 0;
    auto size = cur_->Size();
    if (!size) return std::unexpected(size.error());
    if (*size >= maxFileSize_) {
      // Too big to wait for the read-out: the newest records replace the
      // ones not yet read, and the read-out starts again on them.
      altscan_.reset();
      if (Error err = moveContents(*alt_, *cur_)) return std::unexpected(err);
      if (Error err = startReader()) return std::unexpected(err);
    }
  }
  writeCounter_++;
  if (Error err = cur_->Write(b)) return std::unexpected(err);
  if (b.empty() || b.back() != '\n') {
    if (Error err = cur_->Write("\n")) return std::unexpected(err);
  }
  return b.size();
}

std::expected<std::optional<std::string>, Error> Filch::TryReadLine() {
  std::lock_guard l(mu_);
  if (!cur_) return std::unexpected(Error::New("filch: closed"));
  auto line = readLine();
  if (!line || *line) return line;
  if (uncommitted_ > 0) return std::nullopt;  // alt is kept until they are delivered
  // alt is drained: swap, so the records written meanwhile are read next.
  std::swap(cur_, alt_);
  if (origStderr_) {
    if (Error err = cur_->TakeStderr()) return std::unexpected(err);
  }
  if (Error err = startReader()) return std::unexpected(err);
  return readLine();
}

// One line of alt. At its end alt is emptied and the reader dropped, once
// the lines read from it are committed; on a read error at once.
std::expected<std::optional<std::string>, Error> Filch::readLine() {
  Error readErr;
  if (altscan_) {
    auto line = altscan_->Next();
    if (line && *line) {
      ++uncommitted_;
      return line;
    }
    if (!line) readErr = line.error();
    if (!readErr && uncommitted_ > 0) return std::nullopt;
  }
  altscan_.reset();
  uncommitted_ = 0;  // a read error gives up the rest of alt
  Error truncErr = alt_->Truncate(0);
  Error seekErr = alt_->Rewind();
  if (readErr) return std::unexpected(readErr);
  if (truncErr) return std::unexpected(truncErr);
  if (seekErr) return std::unexpected(seekErr);
  return std::nullopt;
}

Error Filch::Close() {
  std::lock_guard l(mu_);
  if (!cur_) return {};
  Error first;
  if (origStderr_) {
    // Standard error goes back where it was, not to a closed buffer.
    first = origStderr_->Restore();
    origStderr_.reset();
  }
  altscan_.reset();
  for (auto* f : {&cur_, &alt_}) {
    Error err = (*f)->Close();
    if (err && !first) first = err;
    f->reset();
  }
  return first;
}

void Filch::Commit() {
  std::lock_guard l(mu_);
  uncommitted_ = 0;
}

std::shared_ptr<Writer> Filch::OrigStderr() const { return origStderr_; }

}  // namespace wy::logtail::filch
