#include "net/knhttpproxy/knhttpproxy.h"

namespace wy::net::knhttpproxy {

// Linux desktops keep proxy settings per desktop environment, not in one
// system service: the environment's variables are the common ground.
SystemQuery SystemProxyQuery(types::logger::Logf) { return {}; }

}  // namespace wy::net::knhttpproxy
