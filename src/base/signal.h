#pragma once

// Termination requests from outside as numbered signals on a queue.

#include "base/chan.h"

namespace wy {

// Routes hang-up, interrupt, quit and termination (1, 2, 3, 15) to ch, offered
// without waiting (a full queue drops the signal). On Windows the console's
// break events arrive as 2 and its close, log-off and shut-down events as 15.
// Once routed, these signals no longer end the process by themselves.
void NotifySignals(Chan<int> ch);

}  // namespace wy
