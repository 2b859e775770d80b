// The log configuration file (collection and log identity) as the log policy
// reads it at start, and the form it writes back.

#include "fuzz/fuzz.h"
#include "logpolicy/config.h"

using namespace wy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = logpolicy::ConfigFromBytes(fuzz::Text(data, size));
  if (!cfg) return 0;
  (void)logpolicy::Validate(*cfg, cfg->Collection);
  fuzz::CheckFixedPoint("log config", cfg->ToBytes(), logpolicy::ConfigFromBytes,
                        [](const logpolicy::Config& c) { return c.ToBytes(); });
  return 0;
}
