#include "logpolicy/keywords.h"

#include <array>
#include <utility>
#include <vector>

#include "ipn/settings.h"
#include "logtail/settings.h"

namespace wy::logpolicy {

namespace {

std::string_view hostOf(std::string_view url) {
  if (size_t at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
  return url.substr(0, url.find_first_of("/:?#"));
}

using Row = std::pair<std::string_view, std::string_view>;

// In this order: at each position the first row whose old text starts there
// wins, so "/knnet" is row 18's and not a slash and row 12's.
const std::array<Row, 28> kRows = {{
    {"logtail", "logcent"},
    {"envknob", "wyreenv"},
    {"glintsock", "wyresock"},
    {"wgengine", "wireguard"},
    {"rlay", "relay"},
    {"RLAY", "RELAY"},
    {"Rlay", "Relay"},
    {"IPN", "WYL"},
    {"ipnserver", "wylserver"},
    {"ipn", "wyl"},
    {"kndial", "wydial"},
    {"knnet", "wynet"},
    {"knotcfg", "wycfg"},
    {"kn2021", "v2021"},
    {"NewUserspaceEngine", "NewUserspaceEngine"},
    {"logpolicy", "wlogpolicy"},
    {"control:", "wyrecontrol:"},
    {"/knnet", "/wyrenet"},
    {"/ipn", "/ipnetwork"},
    {"/rlay", "/flynet"},
    {"/knotcfg", "/wyrecfg"},
    {"/kntime", "/wyretime"},
    {"/kn", "/wyre"},
    {"wireguard: Reconfig:", "wireguard.UpdateConfig:"},
    {"Accept: ICMPv4", "Packet ICMPv4 Accept"},
    {"peerapi:", "wyre node api:"},
    {"health(", "health module("},
    {hostOf(ipn::settings::kDefaultControlURL), logtail::kLoggedControlHost},
}};

class keywordWriter final : public Writer {
 public:
  explicit keywordWriter(std::shared_ptr<Writer> w) : w_(std::move(w)) {}
  std::expected<size_t, Error> Write(std::string_view p) override { return w_->Write(ReplaceKeywords(p)); }

 private:
  std::shared_ptr<Writer> w_;
};

// The rows by their first byte, in table order, so a position is tried only
// against the rows that can start there. This runs on every log line.
using RowList = std::vector<const Row*>;
const std::array<RowList, 256> kByFirst = [] {
  std::array<RowList, 256> t;
  for (const Row& r : kRows) {
    if (!r.first.empty()) t[static_cast<unsigned char>(r.first.front())].push_back(&r);
  }
  return t;
}();

}  // namespace

std::string ReplaceKeywords(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0, copied = 0;
  while (i < text.size()) {
    const RowList& candidates = kByFirst[static_cast<unsigned char>(text[i])];
    const Row* hit = nullptr;
    if (!candidates.empty()) {
      std::string_view rest = text.substr(i);
      for (const Row* r : candidates) {
        if (rest.starts_with(r->first)) {
          hit = r;
          break;
        }
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    out.append(text, copied, i - copied);
    out += hit->second;
    i += hit->first.size();
    copied = i;
  }
  out.append(text, copied);
  return out;
}

std::shared_ptr<Writer> ReplaceKeywordWrapper(std::shared_ptr<Writer> w) {
  return std::make_shared<keywordWriter>(std::move(w));
}

}  // namespace wy::logpolicy
