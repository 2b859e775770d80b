#pragma once

// What the Win32 platform shows, for tests that read its menus back with the
// Win32 menu functions.

#include "systray/native.h"

namespace wy::systray {

// The root popup menu (an HMENU) of a platform made by NewNative, or 0.
Handle RootMenuOf(Native& native);
// How many records of menus the platform keeps for items now (each menu an
// item opens, each menu an item was put into): it follows the items alive.
size_t MenuRecordsOf(Native& native);

}  // namespace wy::systray
