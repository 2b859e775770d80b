#include "ipn/state.h"

#include <array>

namespace wy::ipn {
namespace {

constexpr std::array<std::string_view, 7> kStateNames = {
    "NoState", "InUseOtherUser", "NeedsLogin", "NeedsMachineAuth", "Stopped", "Starting", "Running",
};

}  // namespace

std::string String(State s) {
  const int i = static_cast<int>(s);
  if (i < 0 || i >= static_cast<int>(kStateNames.size())) return "State(" + std::to_string(i) + ")";
  return std::string(kStateNames[static_cast<size_t>(i)]);
}

std::optional<State> StateFromName(std::string_view name) {
  for (size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name) return static_cast<State>(i);
  }
  return std::nullopt;
}

}  // namespace wy::ipn
