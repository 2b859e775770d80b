#pragma once

// Frameless top-level windows: the page draws the title bar, the window keeps
// its sizing frame for resizing but shows no caption or border.

#include <windows.h>

namespace wy::webview {

// Clears the caption bits, puts FramelessProc in front of the window's own
// procedure and has the frame recomputed. Call on the window's thread; a
// second call on the same window does nothing.
void MakeFrameless(HWND window);

}  // namespace wy::webview
