#include "base/testing/child_process.h"

#include <array>
#include <mutex>
#include <set>

#include "base/exit.h"

namespace wy::testing {

namespace {

// Children still running. Test programs end through Exit, which
// runs no destructors: a child held by a static would outlive the test and
// keep its output pipe, and with it ctest, waiting. Exit ends them all.
struct liveChildren {
  std::mutex mu;
  std::set<ChildProcess*> all;
};

liveChildren& live() {
  static auto* l = [] {
    auto* l = new liveChildren;  // used by the exit path: never destroyed
    AtExit([l] {
      std::lock_guard lock(l->mu);
      for (ChildProcess* c : l->all) {
        if (!c->Exited()) c->Kill();
      }
    });
    return l;
  }();
  return *l;
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<detail::osProcess> p) : proc_(std::move(p)), pid_(proc_->Pid()) {
  {
    liveChildren& l = live();
    std::lock_guard lock(l.mu);
    l.all.insert(this);
  }
  reader_ = std::thread([this] { readLoop(); });
  waiter_ = std::thread([this] {
    const int code = proc_->WaitExit();
    std::lock_guard lock(mu_);
    exitCode_ = code;
    cv_.notify_all();
  });
}

ChildProcess::~ChildProcess() {
  {
    liveChildren& l = live();
    std::lock_guard lock(l.mu);
    l.all.erase(this);
  }
  if (!Exited()) Kill();
  waiter_.join();
  reader_.join();
}

std::expected<std::unique_ptr<ChildProcess>, Error> ChildProcess::Start(const std::string& path,
                                                                        ProcessOptions opts) {
  auto p = detail::spawn(path, opts);
  if (!p) return std::unexpected(p.error());
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(*p)));
}

std::string ChildProcess::ExecutablePath() { return detail::executablePath(); }

void ChildProcess::readLoop() {
  std::array<char, 4096> buf;
  std::string partial;
  for (;;) {
    auto n = proc_->Read(buf);
    std::lock_guard lock(mu_);
    if (!n) {
      if (!partial.empty()) lines_.push_back(std::move(partial));
      eof_ = true;
      cv_.notify_all();
      return;
    }
    partial.append(buf.data(), *n);
    size_t start = 0;
    for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      size_t end = nl;
      while (end > start && partial[end - 1] == '\r') end--;  // text-mode output may double it
      lines_.push_back(partial.substr(start, end - start));
    }
    partial.erase(0, start);
    cv_.notify_all();
  }
}

std::expected<std::string, Error> ChildProcess::ReadLine(Duration timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !lines_.empty() || eof_; })) {
    return std::unexpected(ErrDeadlineExceeded);
  }
  if (lines_.empty()) return std::unexpected(ErrEOF);
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  seen_.push_back(line);
  return line;
}

std::expected<std::string, Error> ChildProcess::WaitForLine(std::string_view text, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto line = ReadLine(deadline - std::chrono::steady_clock::now());
    if (!line || line->find(text) != std::string::npos) return line;
  }
}

std::vector<std::string> ChildProcess::Output() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::string ChildProcess::OutputText() const {
  std::string out;
  for (const auto& l : Output()) out += l + "\n";
  return out;
}

void ChildProcess::Terminate() {
  if (!Exited()) proc_->Signal(false);
}

void ChildProcess::Kill() {
  if (!Exited()) proc_->Signal(true);
}

std::expected<int, Error> ChildProcess::Wait(Duration timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return exitCode_.has_value(); })) {
    return std::unexpected(ErrDeadlineExceeded);
  }
  return *exitCode_;
}

bool ChildProcess::Exited() const {
  std::lock_guard lock(mu_);
  return exitCode_.has_value();
}

}  // namespace wy::testing
