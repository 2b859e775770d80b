/*
 * Asks uname for the kernel release once and keeps the answer, empty if the call fails.
 */
#include <sys/utsname.h>

#include "hostinfo/hostinfo.h"

namespace wy::hostinfo {

const std::string& GetOSVersion() {
  static const std::string v = [] {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.release) : std::string();
  }();
  return v;
}

}  // namespace wy::hostinfo
