#include "base/time.h"

namespace wy {

int LocalZoneOffset(std::time_t t) {
  std::tm local = BrokenDownTime(t, false), utc = BrokenDownTime(t, true);
  // The two calendars differ by at most a day.
  int days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  return ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min) * 60 + local.tm_sec -
         utc.tm_sec;
}

}  // namespace wy
