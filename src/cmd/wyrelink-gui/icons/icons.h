#pragma once

// The tray and device item icons, drawn by tools/icongen when the program is
// built. Each is the complete bytes of an .ico file holding one uncompressed
// 32-bit image with alpha: 128 x 128 for the tray icons, 64 x 64 for the
// device item icons.

#include <cstdint>
#include <span>

namespace wy::gui::icons {

// Tray icons.
extern const std::span<const std::uint8_t> iconNoDaemon;  // daemon connection down: faded mark, warning sign
extern const std::span<const std::uint8_t> iconIdle;      // faded mark
extern const std::span<const std::uint8_t> iconFrameA;    // animation frame 1: top arrow lit
extern const std::span<const std::uint8_t> iconFrameB;  // animation frame 2: bottom arrow and right ring lit
extern const std::span<const std::uint8_t> iconConnected;  // whole mark lit
extern const std::span<const std::uint8_t> iconExitNode;   // running through an exit node

// Device item icons.
extern const std::span<const std::uint8_t> iconPeerOnline;
extern const std::span<const std::uint8_t> iconPeerOffline;
extern const std::span<const std::uint8_t> iconSharedOnline;
extern const std::span<const std::uint8_t> iconSharedOffline;

}  // namespace wy::gui::icons
