#include "net/tlsdial/anchors.h"

#include <mutex>

#include "net/tlsdial/verify.h"
#include "version/endpoints.h"

namespace wy::net::tlsdial {

namespace {

std::mutex mu;
std::shared_ptr<const std::vector<std::string>> texts;  // guarded by mu
uint64_t generation = 0;                                // guarded by mu

std::shared_ptr<const std::vector<std::string>> builtIn() {
  auto v = std::make_shared<std::vector<std::string>>();
  // Text that is there but holds no certificate is a broken build setting.
  if (version::kTrustAnchorsPEM.find_first_not_of(" \t\r\n") != std::string_view::npos)
    v->emplace_back(version::kTrustAnchorsPEM);
  return v;
}

}  // namespace

namespace detail {

AnchorTexts CurrentAnchors() {
  std::lock_guard lock(mu);
  if (!texts) texts = builtIn();
  return {texts, generation};
}

}  // namespace detail

namespace testing {

void SetAnchorsForTest(std::string pem) {
  std::lock_guard lock(mu);
  texts = pem.empty() ? builtIn() : std::make_shared<const std::vector<std::string>>(1, std::move(pem));
  generation++;
}

}  // namespace testing
}  // namespace wy::net::tlsdial
