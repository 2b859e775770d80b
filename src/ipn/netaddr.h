#pragma once

// IP addresses and prefixes as the preferences hold them: in their canonical
// text form (IPv4 dotted quad; IPv6 in lower case with the longest run of
// zero groups shortened to "::", an IPv4-mapped tail dotted, a "%zone"
// kept), so that equal addresses have equal texts.

#include <optional>
#include <string>
#include <string_view>

namespace wy::ipn {

// The canonical text of an address, or nullopt when text is not one. IPv4
// parts must be decimal without leading zeros; a zone is allowed on IPv6 only.
std::optional<std::string> ParseIP(std::string_view text);

// ParseIP, with an IPv4-mapped IPv6 address ("::ffff:1.2.3.4") given as
// the IPv4 address it holds, as name lookups and dials want it.
std::optional<std::string> ParseIPUnmapped(std::string_view text);

// The canonical text of a prefix "address/bits" (no zone, bits within the
// address's size, the address kept as given, not masked), or nullopt.
std::optional<std::string> ParsePrefix(std::string_view text);

}  // namespace wy::ipn
