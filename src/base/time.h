#pragma once

#include <ctime>

namespace wy {

// The calendar fields of t in UTC or in the local time zone (thread-safe).
std::tm BrokenDownTime(std::time_t t, bool utc);

}  // namespace wy
