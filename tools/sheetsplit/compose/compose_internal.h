// What the composer's files share: the seeded numbers and a print's frame.
#pragma once

#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "tools/sheetsplit/compose/compose.h"

namespace sheetsplit::compose {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: the same numbers on every platform and standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * double(Next() >> 11) * 0x1.0p-53; }
  int Int(int lo, int hi) { return lo + int(Next() % uint64_t(hi - lo + 1)); }
  bool Chance(double p) { return Uniform(0, 1) < p; }

 private:
  uint64_t state_;
};

// A rectangle laid on the sheet: its level frame [0, w) x [0, h) turned about
// its centre, counter-clockwise on screen for a positive angle. The units are
// the caller's (millimetres while planning, pixels while drawing).
struct Frame {
  cv::Point2d centre;
  cv::Size2d size;
  double angleDegrees = 0;
};

inline cv::Point2d ToSheet(const Frame& f, const cv::Point2d& level) {
  const double r = f.angleDegrees * kPi / 180.0, c = std::cos(r), s = std::sin(r);
  const cv::Point2d d(level.x - f.size.width / 2, level.y - f.size.height / 2);
  return f.centre + cv::Point2d(d.x * c + d.y * s, -d.x * s + d.y * c);
}

inline cv::Point2d ToLevel(const Frame& f, const cv::Point2d& sheet) {
  const double r = f.angleDegrees * kPi / 180.0, c = std::cos(r), s = std::sin(r);
  const cv::Point2d d = sheet - f.centre;
  return {d.x * c - d.y * s + f.size.width / 2, d.x * s + d.y * c + f.size.height / 2};
}

inline Quad CornersOf(const Frame& f) {
  const double w = f.size.width, h = f.size.height;
  return {ToSheet(f, {0, 0}), ToSheet(f, {w, 0}), ToSheet(f, {w, h}), ToSheet(f, {0, h})};
}

// Separating-axis test on two frames, each grown by `gap` all round.
bool FramesOverlap(const Frame& a, const Frame& b, double gap);

}  // namespace sheetsplit::compose
