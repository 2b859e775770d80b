#pragma once

// Environment knobs: "WY_"-prefixed variables that switch debugging behaviour.

#include <optional>
#include <string>
#include <string_view>

namespace wy::envknob {

// The variable's value, empty when unset.
std::string String(std::string_view name);

// A boolean knob. Missing or empty is false; "1", "t", "T", "TRUE", "true",
// "True" are true; "0", "f", "F", "FALSE", "false", "False" are false. Any other
// value is a configuration mistake that ends the process with
// "invalid boolean environment variable %s value %q".
bool Bool(std::string_view name);

// How Bool reads a value: nullopt for a value it does not accept.
std::optional<bool> ParseBool(std::string_view value);

}  // namespace wy::envknob
