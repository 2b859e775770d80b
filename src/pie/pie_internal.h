#pragma once

// The parts of the link behind pie.h: the platform's files and child
// processes (pie_linux.cpp, pie_windows.cpp), the stream to a child, and the
// line framing of the codecs.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pie/pie.h"

namespace wy::pie::detail {

// ---- per platform ----

// One descriptor or HANDLE.
using osHandle = intptr_t;
std::expected<size_t, Error> readHandle(osHandle h, std::span<char> p);  // ErrEOF at the end
Error writeHandle(osHandle h, std::string_view p);                       // all of p
Error closeHandle(osHandle h);
// Lets a Read or Write that waits on h return, where the platform can.
void cancelHandle(osHandle h);
// This process's standard input and output; and putting the null device in
// place of one of them after it was closed.
osHandle stdinHandle();
osHandle stdoutHandle();
void nullStdHandle(osHandle h);
// Moves this process's standard input and output to new handles that no
// child process inherits, and puts the null device in their place: the
// returned pair (input, output) is then the only way to the link.
std::expected<std::pair<osHandle, osHandle>, Error> takeStdLink();

// A started child process.
class osChild {
 public:
  virtual ~osChild() = default;
  virtual uint32_t Pid() const = 0;
  // Waits up to timeout (forever when unset) for the end; the outcome (no
  // error for exit status 0), or nullopt when it still runs.
  virtual std::optional<Error> Wait(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Asks the child to stop; fails where the platform cannot.
  virtual Error Interrupt() = 0;
  virtual Error Kill() = 0;
};

struct spawned {
  std::unique_ptr<osChild> child;
  osHandle stdoutRead;  // the reading end of the child's output
  osHandle stdinWrite;  // the writing end of the child's input
};
std::expected<spawned, Error> spawn(OSFile errStream, const std::string& path,
                                    const std::vector<std::string>& args);
// Windows: the job that spawn puts children in (0 when none could be made);
// 0 elsewhere.
osHandle childJob();

// ---- portable ----

// A handle as a stream: Close while a Read or Write waits releases the handle
// when that call returns. release runs instead of closeHandle where given.
class fileStream final : public ReadCloser, public WriteCloser {
 public:
  explicit fileStream(osHandle h, void (*release)(osHandle) = nullptr) : h_(h), release_(release) {}
  ~fileStream() override;
  std::expected<size_t, Error> Read(std::span<char> p) override;
  std::expected<size_t, Error> Write(std::string_view p) override;
  Error Close() override;

 private:
  bool enter();
  void leave();
  Error releaseHandle();

  osHandle h_;
  void (*release_)(osHandle);
  std::mutex mu_;
  int busy_ = 0;
  bool closed_ = false;
  bool released_ = false;
};

// The stream to a child: reads its output, writes its input; Close is the
// sequence of Server::Close.
class ioPipe final : public ReadWriteCloser {
 public:
  ioPipe(std::unique_ptr<ReadCloser> out, std::unique_ptr<WriteCloser> in, std::unique_ptr<osChild> child)
      : out_(std::move(out)), in_(std::move(in)), child_(std::move(child)) {}
  std::expected<size_t, Error> Read(std::span<char> p) override { return out_->Read(p); }
  std::expected<size_t, Error> Write(std::string_view p) override { return in_->Write(p); }
  Error Close() override;
  osChild& child() { return *child_; }

 private:
  std::unique_ptr<ReadCloser> out_;
  std::unique_ptr<WriteCloser> in_;
  std::unique_ptr<osChild> child_;
  std::mutex closeMu_;
  std::optional<Error> closed_;  // the first Close's result
};

// Splits a stream into lines of at most max bytes.
class lineReader {
 public:
  lineReader(Reader& r, size_t max) : r_(r), max_(max) {}
  // The next line without its "\n". ErrEOF when the stream ended after a
  // line (or after only white space); ErrUnexpectedEOF when it ended inside
  // one; an error for a line longer than max, or the reader's failure.
  std::expected<std::string_view, Error> Next();
  // The same as a string of its own. A long line that fills the buffer is
  // handed over without a copy.
  std::expected<std::string, Error> NextString();

 private:
  Reader& r_;
  size_t max_;
  std::string buf_;
  size_t head_ = 0;  // start of the unread part of buf_
  Error err_;        // sticks once met
};

}  // namespace wy::pie::detail
