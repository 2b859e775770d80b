#include "base/chan.h"

namespace wy {

const Error ErrChanClosed = Error::New("channel closed");

}  // namespace wy
