#include "logpolicy/transport.h"

namespace wy::logpolicy {

namespace {

// Until the upload client lands, records stay in the disk buffer.
class noTransport final : public logtail::HTTPClient {
 public:
  std::expected<logtail::Response, Error> Post(const Context&, const logtail::Request&, size_t) override {
    return std::unexpected(Error::New("log upload transport not built yet"));
  }
};

}  // namespace

std::shared_ptr<logtail::HTTPClient> NewLogtailTransport(const std::string&) {
  return std::make_shared<noTransport>();
}

}  // namespace wy::logpolicy
