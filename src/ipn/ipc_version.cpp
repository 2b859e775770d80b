#include "ipn/ipc_version.h"

#include "envknob/envknob.h"
#include "version/version.h"

namespace wy::ipn {

std::string ipcVersionFor(std::string_view fake, std::string_view longVersion) {
  return std::string(fake.empty() ? longVersion : fake);
}

const std::string& IPCVersion() {
  static const std::string v = ipcVersionFor(envknob::String("WY_DEBUG_FAKE_IPC_VERSION"), version::Long());
  return v;
}

namespace {
// Fixes the text at start-up rather than at the first command, so a later
// change of the environment cannot change it.
[[maybe_unused]] const bool kFixedAtStart = !IPCVersion().empty();
}  // namespace

}  // namespace wy::ipn
