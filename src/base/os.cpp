/*
 * Holds the platform-neutral part: the sentinels that system errors wrap, the common text of file
 * errors, and path joining.
 */
#include "base/os.h"

namespace wy {

const Error ErrNotExist = Error::New("file does not exist");
const Error ErrExist = Error::New("file already exists");
const Error ErrPermission = Error::New("permission denied");

Error PathError(std::string_view op, std::string_view path, const Error& err) {
  std::string msg;
  // The 3 is for the space and the colon with its space.
  msg.reserve(op.size() + path.size() + err.Message().size() + 3);
  msg.append(op).append(" ").append(path).append(": ").append(err.Message());
  return Error::Wrap(std::move(msg), err);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty dir gets no separator, which would turn a relative name into an absolute path.
  if (!out.empty() && !IsPathSeparator(out.back())) out += kPathSeparator;
  out += name;
  return out;
}

}  // namespace wy
