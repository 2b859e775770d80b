#include "icons.h"

#include <cmath>
#include <numbers>

namespace wy::icongen {
namespace {

// Palette. Colours are whole 8-bit values so single-colour pictures come out
// exactly in that colour.
constexpr Color kLit = rgb(16, 132, 154);           // the brand teal
constexpr Color kFaded = rgb(128, 134, 142, 0.6f);  // grey, see-through
constexpr Color kAccent = rgb(234, 122, 18);        // exit node
constexpr Color kWarning = rgb(247, 196, 24);       // warning triangle
constexpr Color kInk = rgb(40, 40, 40);             // outline and "!"
constexpr Color kOnline = rgb(38, 166, 74);
constexpr Color kOffline = rgb(150, 155, 162);

// The product mark on a 128-unit square: two interlocking rings in the middle
// and two curved arrows around them, one over the top, one under the bottom.
constexpr float kMark = 128;
constexpr Vec kCentre{64, 64};
constexpr Vec kLeftRing{52, 64}, kRightRing{76, 64};
constexpr float kRingRadius = 18, kArrowRadius = 51, kHeadDegrees = 19;

// Stroke widths. The bold ones keep the mark readable at 16 and 24 pixels.
struct Strokes {
  float ring, ringGap, arrow, headHalfWidth;  // ringGap: where one ring passes under the other
};
constexpr Strokes kRegular{9, 3.5f, 9, 10.5f};
constexpr Strokes kBold{11.5f, 3, 11.5f, 12.5f};

struct MarkColors {
  Color leftRing, rightRing, topArrow, bottomArrow;
};

Vec onCircle(Vec c, float r, float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 180;
  return {c.x + r * std::cos(a), c.y + r * std::sin(a)};
}

// An arrow along the mark's outer circle from a0 to a1 degrees, head at a1.
Shape arrow(float a0, float a1, const Strokes& w) {
  const Shape head = grow(polygon({onCircle(kCentre, kArrowRadius - w.headHalfWidth, a1),
                                   onCircle(kCentre, kArrowRadius + w.headHalfWidth, a1),
                                   onCircle(kCentre, kArrowRadius, a1 + kHeadDegrees)}),
                          1);
  return unite(arc(kCentre, kArrowRadius, a0, a1, w.arrow), head);
}

void drawMark(Canvas& c, const MarkColors& colors, const Strokes& w = kRegular) {
  const Shape left = ring(kLeftRing, kRingRadius, w.ring);
  const Shape right = ring(kRightRing, kRingRadius, w.ring);
  const Shape leftHalo = ring(kLeftRing, kRingRadius, w.ring + 2 * w.ringGap);
  const Shape rightHalo = ring(kRightRing, kRingRadius, w.ring + 2 * w.ringGap);
  // The left ring passes over the right one at the top crossing and under it
  // at the bottom. The rings are far enough apart that the halos never reach
  // the other ring near the middle line, so splitting there leaves no seam.
  const Shape leftCut = [=](Vec p) { return p.y < kCentre.y ? left(p) : subtract(left, rightHalo)(p); };
  const Shape rightCut = [=](Vec p) { return p.y < kCentre.y ? subtract(right, leftHalo)(p) : right(p); };
  c.fill(leftCut, colors.leftRing);
  c.fill(rightCut, colors.rightRing);
  c.fill(arrow(200, 322, w), colors.topArrow);
  c.fill(arrow(20, 142, w), colors.bottomArrow);
}

Image mark(int size, const MarkColors& colors) {
  Canvas c(size, kMark);
  drawMark(c, colors);
  return c.image();
}

Image noDaemon(int size) {
  Canvas c(size, kMark);
  drawMark(c, {kFaded, kFaded, kFaded, kFaded});
  const Shape triangle = grow(polygon({{92, 68}, {120, 116}, {64, 116}}), 4);
  c.erase(grow(triangle, 6));
  c.fill(grow(triangle, 2.5f), kInk);
  c.fill(triangle, kWarning);
  c.fill(unite(segment({92, 84}, {92, 99}, 8), circle({92, 108.5f}, 4.5f)), kInk);
  return c.image();
}

Image idle(int size) { return mark(size, {kFaded, kFaded, kFaded, kFaded}); }
Image frameA(int size) { return mark(size, {kFaded, kFaded, kLit, kFaded}); }
Image frameB(int size) { return mark(size, {kFaded, kLit, kFaded, kLit}); }
Image connected(int size) { return mark(size, {kLit, kLit, kLit, kLit}); }

// A node with an arrow leaving it towards the upper right.
Image exitNode(int size) {
  Canvas c(size, kMark);
  constexpr Vec node{48, 80};
  c.fill(ring(node, 30, 10), kAccent);
  c.fill(circle(node, 10), kAccent);
  const float s = std::numbers::sqrt2_v<float> / 2;  // direction (s, -s)
  auto along = [&](float d) { return Vec{node.x + d * s, node.y - d * s}; };
  auto across = [&](float d, float w) { return Vec{along(d).x + w * s, along(d).y + w * s}; };
  const Shape shaft = segment(along(21), along(68), 11);
  const Shape head = grow(polygon({across(62, -17), across(62, 17), along(92)}), 1.5f);
  const Shape exit = unite(shaft, head);
  c.erase(grow(exit, 4.5f));
  c.fill(exit, kAccent);
  return c.image();
}

// The device item icons on a 64-unit square.
constexpr float kSmall = 64;

Image dot(int size, Color color) {
  Canvas c(size, kSmall);
  c.fill(circle({32, 32}, 18), color);
  return c.image();
}

// Three joined nodes, the usual sign for sharing.
Image share(int size, Color color) {
  Canvas c(size, kSmall);
  constexpr Vec top{45, 15}, left{18, 32}, bottom{45, 49};
  const Shape lines = unite(segment(left, top, 5), segment(left, bottom, 5));
  const Shape nodes = unite(circle(top, 8.5f), unite(circle(left, 8.5f), circle(bottom, 8.5f)));
  c.fill(unite(lines, nodes), color);
  return c.image();
}

Image peerOnline(int size) { return dot(size, kOnline); }
Image peerOffline(int size) { return dot(size, kOffline); }
Image sharedOnline(int size) { return share(size, kOnline); }
Image sharedOffline(int size) { return share(size, kOffline); }

}  // namespace

const std::vector<IconSpec>& trayIcons() {
  static const std::vector<IconSpec> icons{
      {"iconNoDaemon", 128, noDaemon},
      {"iconIdle", 128, idle},
      {"iconFrameA", 128, frameA},
      {"iconFrameB", 128, frameB},
      {"iconConnected", 128, connected},
      {"iconExitNode", 128, exitNode},
      {"iconPeerOnline", 64, peerOnline},
      {"iconPeerOffline", 64, peerOffline},
      {"iconSharedOnline", 64, sharedOnline},
      {"iconSharedOffline", 64, sharedOffline},
  };
  return icons;
}

Image drawProduct(int size) {
  Canvas c(size, kMark);
  drawMark(c, {kLit, kLit, kLit, kLit}, size <= 24 ? kBold : kRegular);
  return c.image();
}

}  // namespace wy::icongen
