#pragma once

// The "Send with Wyrelink..." entry in the shell's context menu of every
// file. Problems are only reported through the given log function.

#include "types/logger/logger.h"

namespace wy::util::osshare {

// Adds (true) or removes (false) the entry. Removing an absent entry is no
// problem. Platforms without such an entry do nothing.
void SetFileSharingEnabled(bool enabled, const types::logger::Logf& logf);

}  // namespace wy::util::osshare
