#include "raster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace wy::icongen {
namespace {

float len(Vec v) { return std::hypot(v.x, v.y); }
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

float segmentDistance(Vec p, Vec a, Vec b) {
  const Vec pa = sub(p, a), ba = sub(b, a);
  const float h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.f, 1.f);
  return len({pa.x - ba.x * h, pa.y - ba.y * h});
}

constexpr float kDeg = std::numbers::pi_v<float> / 180;

}  // namespace

Shape circle(Vec c, float r) {
  return [=](Vec p) { return len(sub(p, c)) - r; };
}

Shape ring(Vec c, float r, float width) {
  return [=](Vec p) { return std::abs(len(sub(p, c)) - r) - width / 2; };
}

Shape segment(Vec a, Vec b, float width) {
  return [=](Vec p) { return segmentDistance(p, a, b) - width / 2; };
}

Shape arc(Vec c, float r, float a0, float a1, float width) {
  const Vec e0{c.x + r * std::cos(a0 * kDeg), c.y + r * std::sin(a0 * kDeg)};
  const Vec e1{c.x + r * std::cos(a1 * kDeg), c.y + r * std::sin(a1 * kDeg)};
  return [=](Vec p) {
    const Vec d = sub(p, c);
    float angle = std::atan2(d.y, d.x) / kDeg;
    while (angle < a0) angle += 360;
    if (angle <= a1) return std::abs(len(d) - r) - width / 2;
    return std::min(len(sub(p, e0)), len(sub(p, e1))) - width / 2;
  };
}

Shape polygon(std::vector<Vec> v) {
  // Exact distance to the edges, signed by the even-odd crossing rule.
  return [v = std::move(v)](Vec p) {
    float d = dot(sub(p, v[0]), sub(p, v[0]));
    bool inside = false;
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
      const float s = segmentDistance(p, v[j], v[i]);
      d = std::min(d, s * s);
      if ((v[i].y > p.y) != (v[j].y > p.y) &&
          p.x < (v[j].x - v[i].x) * (p.y - v[i].y) / (v[j].y - v[i].y) + v[i].x) {
        inside = !inside;
      }
    }
    return inside ? -std::sqrt(d) : std::sqrt(d);
  };
}

Shape grow(Shape s, float by) {
  return [=](Vec p) { return s(p) - by; };
}

Shape unite(Shape a, Shape b) {
  return [=](Vec p) { return std::min(a(p), b(p)); };
}

Shape subtract(Shape a, Shape b) {
  return [=](Vec p) { return std::max(a(p), -b(p)); };
}

Canvas::Canvas(int size, float units)
    : size_(size), scale_(size / units), px_(static_cast<size_t>(size) * size * 4, 0.f) {}

float Canvas::coverage(const Shape& s, int x, int y) const {
  const float d = s({(x + 0.5f) / scale_, (y + 0.5f) / scale_});
  return std::clamp(0.5f - d * scale_, 0.f, 1.f);
}

void Canvas::fill(const Shape& s, Color c) {
  for (int y = 0; y < size_; y++) {
    for (int x = 0; x < size_; x++) {
      const float a = c.a * coverage(s, x, y);
      if (a == 0) continue;
      float* p = &px_[(static_cast<size_t>(y) * size_ + x) * 4];
      p[0] = c.r * a + p[0] * (1 - a);
      p[1] = c.g * a + p[1] * (1 - a);
      p[2] = c.b * a + p[2] * (1 - a);
      p[3] = a + p[3] * (1 - a);
    }
  }
}

void Canvas::erase(const Shape& s) {
  for (int y = 0; y < size_; y++) {
    for (int x = 0; x < size_; x++) {
      const float keep = 1 - coverage(s, x, y);
      float* p = &px_[(static_cast<size_t>(y) * size_ + x) * 4];
      for (int i = 0; i < 4; i++) p[i] *= keep;
    }
  }
}

Image Canvas::image() const {
  Image img{size_, size_, std::vector<std::uint8_t>(px_.size())};
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  for (size_t i = 0; i < px_.size(); i += 4) {
    const std::uint8_t a = byte(px_[i + 3]);
    if (a == 0) continue;  // fully transparent pixels stay all zero
    for (int k = 0; k < 3; k++) img.rgba[i + k] = byte(px_[i + k] / px_[i + 3]);
    img.rgba[i + 3] = a;
  }
  return img;
}

}  // namespace wy::icongen
