#include "net/tlsdial/tlsdial.h"

namespace wy::net::tlsdial {

const Error ErrUnknownAuthority = Error::New("x509: certificate signed by unknown authority");

}  // namespace wy::net::tlsdial
