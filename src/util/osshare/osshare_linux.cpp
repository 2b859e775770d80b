#include "util/osshare/osshare.h"

namespace wy::util::osshare {

void SetFileSharingEnabled(bool, const types::logger::Logf&) {}

}  // namespace wy::util::osshare
