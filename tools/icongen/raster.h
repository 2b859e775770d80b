#pragma once

// A tiny anti-aliased vector rasteriser. Shapes are signed distance functions
// in design units (negative inside); a pixel's coverage is the distance at its
// centre turned into a one-pixel ramp, so shapes united with min() get one
// clean edge instead of two overlapping ones.

#include <cstdint>
#include <functional>
#include <vector>

namespace wy::icongen {

struct Vec {
  float x, y;
};

// Straight (not premultiplied) colour, components 0..1.
struct Color {
  float r, g, b, a;
};
constexpr Color rgb(int r, int g, int b, float a = 1) { return {r / 255.f, g / 255.f, b / 255.f, a}; }

using Shape = std::function<float(Vec)>;

Shape circle(Vec c, float r);
Shape ring(Vec c, float r, float width);
Shape segment(Vec a, Vec b, float width);
// Stroke along the circle (c, r) from angle a0 to a1 (degrees, a0 < a1,
// clockwise on screen since y grows downwards), with round caps.
Shape arc(Vec c, float r, float a0, float a1, float width);
Shape polygon(std::vector<Vec> points);
Shape grow(Shape s, float by);  // outline moved outwards (negative: inwards)
Shape unite(Shape a, Shape b);
Shape subtract(Shape a, Shape b);

// An image with straight alpha, rows top-down, 4 bytes per pixel (R, G, B, A).
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Pixels of `size` x `size` showing a design of `units` x `units`. Painting is
// done in premultiplied floating point; only the final image is straight.
class Canvas {
 public:
  Canvas(int size, float units);
  void fill(const Shape& s, Color c);
  // Clears what lies under the shape (a gap that shows the background).
  void erase(const Shape& s);
  Image image() const;

 private:
  float coverage(const Shape& s, int x, int y) const;
  int size_;
  float scale_;            // pixels per design unit
  std::vector<float> px_;  // premultiplied R, G, B, A
};

}  // namespace wy::icongen
