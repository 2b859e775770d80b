#include <time.h>

#include "base/time.h"

namespace wy {

std::tm BrokenDownTime(std::time_t t, bool utc) {
  std::tm tm{};
  utc ? gmtime_s(&tm, &t) : localtime_s(&tm, &t);
  return tm;
}

}  // namespace wy
