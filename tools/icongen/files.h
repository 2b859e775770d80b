#pragma once

// File formats the generator writes: .ico with uncompressed 32-bit images, and
// PNG (stored, uncompressed deflate) for looking at the pictures.

#include <cstdint>
#include <span>
#include <vector>

#include "raster.h"

namespace wy::icongen {

// An .ico file holding the images in order: per image a BITMAPINFOHEADER with
// doubled height, bottom-up BGRA rows with straight alpha, and a 1-bit AND mask
// (rows padded to 32 bits) that is set exactly where alpha is 0.
std::vector<std::uint8_t> icoFile(std::span<const Image> images);

std::vector<std::uint8_t> pngFile(const Image& img);

}  // namespace wy::icongen
