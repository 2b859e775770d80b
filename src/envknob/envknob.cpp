#include "envknob/envknob.h"

#include "base/os.h"
#include "base/stdlog.h"

namespace wy::envknob {

std::string String(std::string_view name) { return Getenv(name).value_or(""); }

std::optional<bool> ParseBool(std::string_view v) {
  if (v.empty()) return false;
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

bool Bool(std::string_view name) {
  std::string v = String(name);
  std::optional<bool> b = ParseBool(v);
  if (!b) stdlog::Fatalf("invalid boolean environment variable %s value %q", name, v);
  return *b;
}

}  // namespace wy::envknob
