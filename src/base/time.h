#pragma once

#include <ctime>
#include <string>

namespace wy {

// The calendar fields of t in UTC or in the local time zone (thread-safe).
std::tm BrokenDownTime(std::time_t t, bool utc);

// The local time zone's offset from UTC at t, in seconds east.
int LocalZoneOffset(std::time_t t);

// A zone offset as timestamps end: "Z" for UTC, else "+01:00", "-05:30".
std::string ZoneText(int offsetSeconds);

}  // namespace wy
