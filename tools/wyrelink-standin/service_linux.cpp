/*
 * Always returns false without calling body, so main continues as a console program.
 */
#include "tools/wyrelink-standin/service.h"

namespace wy::tools::standin {

bool RunAsService(const std::function<int(const Context&)>&) { return false; }

}  // namespace wy::tools::standin
