#pragma once

// The disk buffer between the log uploader and the network: records are
// appended to one of two files and read back, line by line, from the other,
// so records that could not be uploaded survive a restart and go out with the
// next run.
//
//   auto f = filch::New(JoinPath(logDir, "wyrelink-gui"), {.ReplaceStderr = true});
//   (*f)->Write("{\"text\":\"hello\"}\n");       // any task
//   auto line = (*f)->TryReadLine();              // the upload task
//
// Writes go to "cur" (<prefix>.log1.txt or .log2.txt), the read-out drains
// "alt" completely, truncates it, and then the two swap roles. With
// ReplaceStderr the process's standard error follows "cur", so a crash report
// written there is uploaded by the next run.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "logtail/buffer.h"

namespace wy::logtail::filch {

class File;
class SavedStderr;

struct Options {
  bool ReplaceStderr = false;  // point the process's standard error at the file being written
  int64_t MaxFileSize = 0;     // 0 or less: kDefaultMaxFileSize
};

inline constexpr int64_t kDefaultMaxFileSize = 50 << 20;
// The longest line the read-out hands back (its newline included).
inline constexpr size_t kMaxLineSize = 64 << 10;

// The uploader's buffer on disk.
class Filch final : public Writer, public Buffer {
 public:
  ~Filch() override;
  Filch(const Filch&) = delete;
  Filch& operator=(const Filch&) = delete;

  // Appends one record, adding a newline when it lacks one; returns the
  // record's size.
  std::expected<size_t, Error> Write(std::string_view b) override;
  // The next line of the file being read out, its newline included; nothing
  // when there is nothing to read now.
  // The read-out stops at the end of the file being read while records read
  // from it are not yet committed: the file is emptied only once they are
  // delivered, so a crash in between loses none (they are sent again).
  std::expected<std::optional<std::string>, Error> TryReadLine() override;
  void Commit() override;
  // Gives standard error back and closes both files; the first close error.
  Error Close();

  // Standard error as it was before the take-over; empty without one.
  std::shared_ptr<Writer> OrigStderr() const;

  // Bytes in both files when they were opened: the previous run's records.
  int64_t Recovered() const { return recovered_; }

 private:
  friend std::expected<std::unique_ptr<Filch>, Error> New(std::string_view prefix, Options opts);
  Filch() = default;

  struct lineReader;

  std::expected<std::optional<std::string>, Error> readLine();  // under mu_
  Error startReader();                                          // under mu_

  std::shared_ptr<SavedStderr> origStderr_;  // set when standard error was taken over
  int64_t recovered_ = 0;
  int64_t maxFileSize_ = kDefaultMaxFileSize;

  std::mutex mu_;
  std::unique_ptr<File> cur_;  // receives writes
  std::unique_ptr<File> alt_;  // is being read out
  std::unique_ptr<lineReader> altscan_;
  int writeCounter_ = 0;
  size_t uncommitted_ = 0;  // lines read out since the last Commit
};

// Opens (and creates when missing) <prefix>.log1.txt and <prefix>.log2.txt.
std::expected<std::unique_ptr<Filch>, Error> New(std::string_view prefix, Options opts = {});

}  // namespace wy::logtail::filch
