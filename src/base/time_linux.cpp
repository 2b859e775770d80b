#include <time.h>

#include "base/time.h"

namespace wy {

std::tm BrokenDownTime(std::time_t t, bool utc) {
  std::tm tm{};
  utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm);
  return tm;
}

}  // namespace wy
