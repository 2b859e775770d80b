#pragma once

// Replacing a file's content so that a reader only ever sees the old or the new
// complete content, even if the process or the machine stops half-way.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::atomicfile {

// Writes data to a temporary file beside path (its name plus ".tmp" and a
// random suffix), flushes it to disk, closes it and renames it over path. On
// failure the temporary file is removed and path is left as it was. perm is
// the new file's mode where the platform has modes.
Error WriteFile(const std::string& path, std::string_view data, int perm = 0600);

// Removes the temporary files of WriteFile(path, ...) that a process killed
// half-way left behind: regular files beside path named after it with ".tmp"
// and digits, last written at least minAge ago (so that a write still in
// flight in another process keeps its file). Returns how many were removed.
int RemoveLeftovers(const std::string& path, std::chrono::seconds minAge);

}  // namespace wy::atomicfile
