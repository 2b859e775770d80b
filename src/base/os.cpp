#include "base/os.h"

namespace wy {

const Error ErrNotExist = Error::New("file does not exist");
const Error ErrExist = Error::New("file already exists");
const Error ErrPermission = Error::New("permission denied");

Error PathError(std::string_view op, std::string_view path, const Error& err) {
  std::string msg;
  msg.reserve(op.size() + path.size() + err.Message().size() + 3);
  msg.append(op).append(" ").append(path).append(": ").append(err.Message());
  return Error::Wrap(std::move(msg), err);
}

}  // namespace wy
