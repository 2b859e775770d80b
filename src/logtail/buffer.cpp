#include "logtail/buffer.h"

#include "base/fmt.h"

namespace wy::logtail {

namespace {

class memBuffer final : public Buffer {
 public:
  explicit memBuffer(size_t capacity) : capacity_(capacity) {}

  std::expected<size_t, Error> Write(std::string_view record) override {
    std::lock_guard l(mu_);
    if (queue_.size() >= capacity_) {
      dropped_++;
      return std::unexpected(Error::New("logtail: buffer full"));
    }
    queue_.push_back({std::string(record), dropped_});
    dropped_ = 0;
    return record.size();
  }

  std::expected<std::optional<std::string>, Error> TryReadLine() override {
    std::lock_guard l(mu_);
    if (next_) return std::exchange(next_, std::nullopt);
    if (queue_.empty()) return std::nullopt;
    entry e = std::move(queue_.front());
    queue_.pop_front();
    if (e.droppedBefore > 0) {
      next_ = std::move(e.record);
      return Sprintf("----------- %d logs dropped ----------", e.droppedBefore);
    }
    return std::move(e.record);
  }

 private:
  struct entry {
    std::string record;
    int64_t droppedBefore;
  };
  const size_t capacity_;
  std::mutex mu_;
  std::deque<entry> queue_;
  std::optional<std::string> next_;
  int64_t dropped_ = 0;
};

}  // namespace

std::unique_ptr<Buffer> NewMemoryBuffer(size_t capacity) { return std::make_unique<memBuffer>(capacity); }

}  // namespace wy::logtail
