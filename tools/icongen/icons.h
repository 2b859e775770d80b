#pragma once

// The program's pictures: the tray icons, the device item icons and the
// product icon of the executable.

#include <string>
#include <vector>

#include "raster.h"

namespace wy::icongen {

struct IconSpec {
  std::string name;  // the C++ name of the embedded bytes
  int size;          // pixels; each icon is one image of this size
  Image (*draw)(int size);
};

// The icons embedded in the program, in a fixed order.
const std::vector<IconSpec>& trayIcons();

// The product mark at each size the executable's icon carries.
inline constexpr int kProductSizes[] = {16, 24, 32, 48, 256};
Image drawProduct(int size);

}  // namespace wy::icongen
