#include "base/startup.h"

namespace wy {

// The desktop scales for us, and the streams are whatever the parent gave.
Error SetDPIAware() { return {}; }

void FixConsole() {}

}  // namespace wy
