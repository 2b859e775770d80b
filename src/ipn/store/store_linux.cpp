#include "ipn/store/store.h"

namespace wy::ipn::store::detail {

// The folder was created 0700 for its owner: nothing more to restrict.
Error secureStateDir(const std::string&) { return {}; }

}  // namespace wy::ipn::store::detail
