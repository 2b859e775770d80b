#pragma once

#include <string>

namespace wy::hostinfo {

// The operating system's version: on Windows "major.minor.build", plus
// ".UBR" (the update build revision) on Windows 10 and 11; on Linux the
// kernel release. Computed once; safe from any task.
const std::string& GetOSVersion();

}  // namespace wy::hostinfo
