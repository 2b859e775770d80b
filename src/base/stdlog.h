#pragma once

// The process's standard logger, in the shape of Go's log package: every log
// line of the program goes through it. Its output writer is replaced once the
// log policy exists; until then lines go to standard error.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/fmt.h"
#include "base/io.h"

namespace wy::stdlog {

enum Flag : int {
  Ldate = 1 << 0,          // 2009/01/23
  Ltime = 1 << 1,          // 01:23:23
  Lmicroseconds = 1 << 2,  // 01:23:23.123123 (implies Ltime)
  LUTC = 1 << 5,           // UTC instead of local time
  Lmsgprefix = 1 << 6,     // the prefix goes before the message, not the header
  LstdFlags = Ldate | Ltime,
};

// A logger of its own with the standard one's line form, for a destination
// that is not the process-wide one (the log policy's console echo). As a
// Writer, each Write is printed as one line.
class Logger final : public Writer {
 public:
  explicit Logger(std::shared_ptr<Writer> out = nullptr, int flags = LstdFlags)
      : out_(std::move(out)), flags_(flags) {}
  void SetOutput(std::shared_ptr<Writer> w);  // nullptr: standard error
  void SetFlags(int flags);
  int Flags();
  void SetPrefix(std::string prefix);
  std::string Prefix();
  void Output(std::string_view msg);
  std::expected<size_t, Error> Write(std::string_view p) override;

 private:
  std::mutex mu_;
  std::shared_ptr<Writer> out_;
  int flags_;
  std::string prefix_;
  std::string buf_;
};

void SetOutput(std::shared_ptr<Writer> w);  // nullptr: standard error
void SetFlags(int flags);
int Flags();
void SetPrefix(std::string prefix);
std::string Prefix();

// Writes one line: header, msg, and a line end when msg has none. Safe from
// any thread; lines never interleave.
void Output(std::string_view msg);

inline void Vprintf(std::string_view format, std::span<const FmtArg> args) { Output(Vsprintf(format, args)); }

template <class... A>
void Printf(std::string_view format, const A&... args) {
  Output(Sprintf(format, args...));
}

// Logs the message, then ends the process with status 1 (wy::Exit).
[[noreturn]] void Fatal(std::string_view msg);

template <class... A>
[[noreturn]] void Fatalf(std::string_view format, const A&... args) {
  Fatal(Sprintf(format, args...));
}

}  // namespace wy::stdlog
