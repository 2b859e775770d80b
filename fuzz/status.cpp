// The daemon's status record, the local API's answer to a status request.

#include "fuzz/fuzz.h"
#include "ipn/ipnstate/ipnstate.h"

using namespace wy;
using ipn::ipnstate::Status;

namespace {

std::string encode(const std::shared_ptr<const Status>& st) {
  std::string out;
  ipn::ipnstate::EncodeStatus(*st, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto st = ipn::ipnstate::DecodeStatus(fuzz::Text(data, size));
  if (!st || !*st) return 0;
  (void)(*st)->Peers();
  fuzz::CheckFixedPoint("Status", encode(*st), ipn::ipnstate::DecodeStatus, encode);
  return 0;
}
