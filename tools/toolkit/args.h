#pragma once

// The command lines of the stand-ins: "--name value" or "--name=value"
// options, whole numbers and seconds, with errors that name the option.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace wy::tools {

struct Option {
  std::string name;  // with its dashes
  std::string value;
};

struct OptionList {
  std::vector<Option> opts;  // in command-line order
  bool help = false;         // --help or -h was given
};

// Splits args into options, each of which takes a value. A name not in known
// is "unknown option %q"; a name at the end without one "option %s needs a value".
std::expected<OptionList, Error> SplitOptions(std::span<const std::string> args,
                                              std::span<const std::string_view> known);

// A whole number from lo to hi, else "invalid value %q for %s: ...".
std::expected<long long, Error> ParseInt(std::string_view opt, std::string_view v, long long lo,
                                         long long hi);
// Seconds from 0 to 86400, fractions allowed.
std::expected<Duration, Error> ParseSeconds(std::string_view opt, std::string_view v);

}  // namespace wy::tools
