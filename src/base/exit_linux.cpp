#include <cstdlib>

#include "base/exit.h"

namespace wy::detail {

void EndProcess(int code) { std::_Exit(code); }

}  // namespace wy::detail
