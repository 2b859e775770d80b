#include <cstdlib>

namespace wy::detail {

[[noreturn]] void endProcess(int code) { std::_Exit(code); }

}  // namespace wy::detail
