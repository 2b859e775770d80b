#pragma once

// The protocol version text that every command carries and every
// notification must match.

#include <string>
#include <string_view>

namespace wy::ipn {

// WY_DEBUG_FAKE_IPC_VERSION when set and not empty, else the long version
// text; read once when the process starts and fixed from then on.
const std::string& IPCVersion();

// How IPCVersion is chosen, for tests.
std::string ipcVersionFor(std::string_view fake, std::string_view longVersion);

}  // namespace wy::ipn
