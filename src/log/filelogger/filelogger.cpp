#include "log/filelogger/filelogger.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/time.h"

namespace wy::log::filelogger {

namespace fs = std::filesystem;
using types::logger::Logf;
using SysTime = std::chrono::system_clock::time_point;

namespace {

fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8Of(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The local calendar fields of t for a zone offset.
std::tm localFields(SysTime t, int offsetSeconds) {
  return BrokenDownTime(std::chrono::system_clock::to_time_t(t) + offsetSeconds, true);
}

struct day {
  int year = 0, month = 0, mday = 0;
  bool operator==(const day&) const = default;
};

class fileLogger {
 public:
  fileLogger(std::string prefix, std::string logID, Logf wrapped, Options opts)
      : dir_(std::move(opts.dir)),
        prefix_(std::move(prefix)),
        logID_(std::move(logID)),
        wrapped_(std::move(wrapped)),
        now_(opts.now ? std::move(opts.now) : [] { return std::chrono::system_clock::now(); }),
        zoneOffset_(opts.zoneOffset ? std::move(opts.zoneOffset) : LocalZoneOffset) {}

  void Logf(std::string_view format, std::span<const FmtArg> args) {
    std::lock_guard l(mu_);
    buf_.clear();
    Vappendf(buf_, format, args);
    if (buf_.empty()) return;
    wrapped_("%s", buf_);
    if (buf_.back() != '\n') buf_ += '\n';
    const SysTime now = now_();
    const int offset = zoneOffset_(std::chrono::system_clock::to_time_t(now));
    std::tm t = localFields(now, offset);
    const day today{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
    if (!(today == fday_)) startFile(now, offset, today);
    if (!f_.is_open()) return;
    std::string line = detail::Timestamp(now, offset);
    line += ": ";
    line += detail::StripDate(buf_);
    f_.write(line.data(), static_cast<std::streamsize>(line.size()));
    f_.flush();
  }

 private:
  void startFile(SysTime now, int offset, day today) {
    std::string previous;
    if (f_.is_open()) {
      previous = f_name_;
      f_.close();
      fday_ = {};
    }
    prune();
    const std::string name = detail::FileName(prefix_, now, offset);
    const std::string path = JoinPath(dir_, name);
    f_.open(pathOf(path), std::ios::binary | std::ios::out | std::ios::trunc);
    if (!f_.is_open()) {
      wrapped_("failed to create log file: %v", PathError("open", path, LastSysError()));
      return;
    }
    f_name_ = name;
    std::string header = previous.empty()
                             ? Sprintf("(logID %q)\n", logID_)
                             : Sprintf("(logID %q; continued from log file %s)\n", logID_, previous);
    f_.write(header.data(), static_cast<std::streamsize>(header.size()));
    f_.flush();
    fday_ = today;
  }

  void prune() {
    struct entry {
      std::string name;
      int64_t size;
    };
    std::vector<entry> files;
    const std::string start = prefix_ + "-";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pathOf(dir_), ec)) {
      std::string name = utf8Of(e.path().filename());
      if (!name.starts_with(start)) continue;
      std::error_code sizeErr;
      auto size = e.file_size(sizeErr);
      files.push_back({std::move(name), sizeErr ? 0 : static_cast<int64_t>(size)});
    }
    std::sort(files.begin(), files.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
    int64_t sum = 0;
    for (const auto& f : files) sum += f.size;
    int count = static_cast<int>(files.size());
    if (sum > kMaxTotalBytes) wrapped_("cleaning log files; sum byte count %d > %d", sum, kMaxTotalBytes);
    if (count > kMaxFiles) wrapped_("cleaning log files; number of files %d > %d", count, kMaxFiles);
    for (const auto& f : files) {
      if (!(sum > kMaxTotalBytes || count > kMaxFiles)) break;
      const std::string path = JoinPath(dir_, f.name);
      count--;
      if (Error err = RemoveFile(path)) {
        // Counted as gone, so the loop ends; its bytes are still there.
        wrapped_("error cleaning log file: %v", err);
        continue;
      }
      sum -= f.size;
      wrapped_("cleaned log file %s (size %d); new bytes=%v, files=%v", path, f.size, sum, count);
    }
  }

  const std::string dir_;
  const std::string prefix_;
  const std::string logID_;
  const types::logger::Logf wrapped_;
  const std::function<SysTime()> now_;
  const std::function<int(std::time_t)> zoneOffset_;

  std::mutex mu_;
  std::string buf_;
  day fday_;
  std::ofstream f_;
  std::string f_name_;
};

}  // namespace

std::string LogDir() { return JoinPath(Getenv("ProgramData").value_or(""), "Wyrelink", "Logs"); }

Logf New(std::string_view fileBasePrefix, std::string_view logID, Logf logf, Options opts) {
  if (!logf) stdlog::Fatal("nil logf");
  if (opts.dir.empty()) opts.dir = LogDir();
  if (Error err = MkdirAll(opts.dir, 0700)) {
    stdlog::Printf("failed to create local log directory; not writing logs to disk: %v", err);
    return logf;
  }
  logf("local disk logdir: %v", opts.dir);
  auto fl =
      std::make_shared<fileLogger>(std::string(fileBasePrefix), std::string(logID), logf, std::move(opts));
  return Logf([fl](std::string_view format, std::span<const FmtArg> args) { fl->Logf(format, args); });
}

namespace detail {

std::string Timestamp(SysTime t, int offsetSeconds) {
  std::tm f = localFields(t, offsetSeconds);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  return Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                 f.tm_min, f.tm_sec, ms < 0 ? ms + 1000 : ms, ZoneText(offsetSeconds));
}

std::string FileName(std::string_view prefix, SysTime t, int offsetSeconds) {
  std::tm f = localFields(t, offsetSeconds);
  return Sprintf("%s-%04d%02d%02dT%02d%02d%02d-%d.txt", prefix, f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                 f.tm_hour, f.tm_min, f.tm_sec,
                 static_cast<int64_t>(std::chrono::system_clock::to_time_t(t)));
}

std::string_view StripDate(std::string_view text) {
  constexpr std::string_view kForm = "2009/01/23 01:23:23 ";
  if (text.size() < kForm.size()) return text;
  for (size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = kForm[i] >= '0' && kForm[i] <= '9';
    if (digit ? !(text[i] >= '0' && text[i] <= '9') : text[i] != kForm[i]) return text;
  }
  return text.substr(kForm.size());
}

}  // namespace detail

}  // namespace wy::log::filelogger
