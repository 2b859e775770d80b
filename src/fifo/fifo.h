#pragma once

// A first-in first-out channel between processes of the same user: named pipes
// on Windows ("\\.\pipe\<name>"), Unix-domain sockets on Linux (in
// $XDG_RUNTIME_DIR, or a private per-user folder), one JSON message per
// connection, each followed by a line end.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "types/logger/logger.h"

namespace wy::fifo {

// The values of the usual file-open flags.
inline constexpr int O_WRONLY_ = 1;
inline constexpr int O_RDWR_ = 2;
inline constexpr int O_CREAT_ = 64;
inline constexpr int O_EXCL_ = 128;
inline constexpr int O_NONBLOCK_ = 2048;

class FIFO {
 public:
  virtual ~FIFO() = default;
  virtual std::expected<size_t, Error> Read(std::span<char> p) = 0;
  virtual std::expected<size_t, Error> Write(std::string_view p) = 0;
  // "already closed" the second time.
  virtual Error Close() = 0;
  // Makes a Read blocked in another task return with an error, and every
  // later one; safe to call while Read runs and more than once.
  virtual void Interrupt() = 0;
  // For a writer: makes sure that the reader at the other end is process pid
  // before anything is said, since whoever made the channel first reads it.
  // On Windows that is the pipe's server process. On Linux the channel's
  // folder is private, so the reader is checked to be this user; pid numbers
  // differ between pid namespaces (sandboxes), so they are not compared.
  virtual Error CheckReader(uint32_t pid) = 0;
  Error Destroy() { return Close(); }
};

// Opens the channel name as writer (flag O_WRONLY_), else as reader; a reader
// waits until a writer connects unless O_NONBLOCK_ is given. perm is unused.
std::expected<std::unique_ptr<FIFO>, Error> New(std::string_view name, int flags, int perm);

// Removes the channels named prefix<pid> that a process which has ended left
// behind: on Linux a channel is a socket file that outlives a killed reader;
// a named pipe ends with its process. Returns how many were removed.
int RemoveDeadChannels(std::string_view prefix);

// Sends one JSON text (a line end is added) to the reader of name, waiting
// for the channel to appear.
Error fifoSendEvent(std::string_view name, std::string_view json);

// Limits of the reading side. A control message is a few dozen bytes; a
// writer of the same user that sends more, or keeps the channel open without
// finishing its line, must not keep the channel from the next writer.
struct ReadOptions {
  size_t maxMessage = 4096;
  Duration readTimeout = std::chrono::seconds(5);
  // The wait after a failed receive, so that a channel that keeps failing
  // does not spin.
  Duration failurePause = std::chrono::seconds(2);
  Clock* clock = &SystemClock();
};

// The two halves of a receive, apart so that they can be run on any bytes:
// reads what one writer sends, up to its line end, its end or a little past
// maxMessage, and the error that stopped the reading; then makes the message
// of it: the first line, one JSON value of at most maxMessage bytes.
std::pair<std::string, Error> receiveEvent(FIFO& f, size_t maxMessage);
std::expected<std::string, Error> decodeEvent(std::string buf, size_t maxMessage, const Error& readErr);

// Waits for one writer and returns the JSON text it sent (validated as JSON).
std::expected<std::string, Error> fifoGetEvent(std::string_view name, const ReadOptions& opts = {});

// Receives messages one after another and passes each to handler until the
// handler answers true. A failure is logged and retried after the pause.
void fifoGetEventLoop(std::string_view name, const std::function<bool(const std::string& json)>& handler,
                      const types::logger::Logf& logf, const ReadOptions& opts = {});

}  // namespace wy::fifo
