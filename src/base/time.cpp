#include "base/time.h"

#include "base/fmt.h"

namespace wy {

int LocalZoneOffset(std::time_t t) {
  std::tm local = BrokenDownTime(t, false), utc = BrokenDownTime(t, true);
  // The two calendars differ by at most a day.
  int days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  return ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min) * 60 + local.tm_sec -
         utc.tm_sec;
}

std::string ZoneText(int offsetSeconds) {
  if (offsetSeconds == 0) return "Z";
  const int abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  return Sprintf("%s%02d:%02d", offsetSeconds < 0 ? "-" : "+", abs / 3600, abs / 60 % 60);
}

}  // namespace wy
