#pragma once

#include <expected>
#include <string>

#include "base/error.h"

namespace wy::paths {

// The running executable's absolute, cleaned path (UTF-8).
std::expected<std::string, Error> Executable();

// The folder for temporary files.
std::string TempDir();

}  // namespace wy::paths
