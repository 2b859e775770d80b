#pragma once

// The daemon's backend state, written in JSON as its number.

#include <optional>
#include <string>
#include <string_view>

namespace wy::ipn {

enum class State : int {
  NoState = 0,
  InUseOtherUser = 1,
  NeedsLogin = 2,
  NeedsMachineAuth = 3,
  Stopped = 4,
  Starting = 5,
  Running = 6,
};

// The state's name ("Running"); values outside the enumeration never occur,
// and print as their number in brackets so a log still shows them.
std::string String(State s);
// The state with the given name, if any ("Running" -> Running).
std::optional<State> StateFromName(std::string_view name);
constexpr std::string_view GoTypeName(const State*) { return "ipn.State"; }

}  // namespace wy::ipn
