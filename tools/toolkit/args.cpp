/*
 * Turns command-line words into name and value pairs, and values into bounded numbers.
 * SplitOptions checks names only; ParseInt and ParseSeconds convert a value later and take the
 * option's name for their message.
 */
#include "tools/toolkit/args.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/fmt.h"

namespace wy::tools {

std::expected<OptionList, Error> SplitOptions(std::span<const std::string> args,
                                              std::span<const std::string_view> known) {
  OptionList out;
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view name = args[i];
    // Help counts only where a name is expected: right after an option still waiting for its
    // value, "--help" is that value.
    if (name == "--help" || name == "-h") {
      out.help = true;
      continue;
    }
    Option o;
    bool haveValue = false;
    // The first "=" splits, so "--a=b=c" has the value "b=c" and "--a=" an empty one.
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      o.value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      haveValue = true;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return std::unexpected(Errorf("unknown option %q", name));
    }
    if (!haveValue) {
      if (i + 1 >= args.size()) return std::unexpected(Errorf("option %s needs a value", name));
      o.value = args[++i];
    }
    o.name = std::string(name);
    out.opts.push_back(std::move(o));
  }
  return out;
}

std::expected<long long, Error> ParseInt(std::string_view opt, std::string_view v, long long lo,
                                         long long hi) {
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The end check refuses trailing text such as "12x"; a number too large for long long sets ec.
  if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) {
    return std::unexpected(
        Errorf("invalid value %q for %s: want a whole number from %d to %d", v, opt, lo, hi));
  }
  return n;
}

std::expected<Duration, Error> ParseSeconds(std::string_view opt, std::string_view v) {
  double s = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
  // from_chars accepts "nan" and "inf", and a NaN would pass both range comparisons, hence
  // isfinite.
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(s) || s < 0 || s > 86400) {
    return std::unexpected(Errorf("invalid value %q for %s: want seconds from 0 to 86400", v, opt));
  }
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

}  // namespace wy::tools
