// How far each outline can be trusted, and the order the photographs are
// answered in.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit::internal {
namespace {

// Rates a fitted outline from 0 to 1 and sorts outlines into rows read left to right. The rating
// multiplies how well the sides are backed by how square the corners are, so a failure of either
// brings it to zero. Side lengths, angles and area pair each corner with the next, so corners must
// follow the outline round. The functions share no state.
constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

cv::Point2d QuadCentre(const Quad& q) { return (q[0] + q[1] + q[2] + q[3]) * 0.25; }

// 1 for a rectangle, falling to 0 as its worst corner leaves the square.
double Rectangularity(const Quad& q) {
  double worst = 0;
  for (size_t k = 0; k < 4; ++k) {
    const cv::Point2d in = q[k] - q[(k + 3) % 4], out = q[(k + 1) % 4] - q[k];
    const double lengths = cv::norm(in) * cv::norm(out);
    if (lengths <= 0) return 0;
    // Rounding can push the quotient just past 1, where acos would give NaN.
    const double cosine = std::clamp(in.dot(out) / lengths, -1.0, 1.0);
    worst = std::max(worst, std::abs(90.0 - std::acos(cosine) * kDegreesPerRadian));
  }
  return std::clamp(1.0 - worst / kTuning.squareToleranceDegrees, 0.0, 1.0);
}

}  // namespace

Quad InClockwiseOrder(Quad quad) {
  const cv::Point2d centre = QuadCentre(quad);
  // Increasing atan2 with y downwards runs clockwise on screen.
  std::sort(quad.begin(), quad.end(), [&](const cv::Point2d& a, const cv::Point2d& b) {
    return std::atan2(a.y - centre.y, a.x - centre.x) < std::atan2(b.y - centre.y, b.x - centre.x);
  });
  // Start at the corner with the smallest x + y, the top left of an upright print; on a tie the
  // earlier in angle order stays.
  size_t first = 0;
  for (size_t i = 1; i < 4; ++i)
    if (quad[i].x + quad[i].y < quad[first].x + quad[first].y) first = i;
  std::rotate(quad.begin(), quad.begin() + std::ptrdiff_t(first), quad.end());
  return quad;
}

double OutlineConfidence(const FittedOutline& outline) {
  // Weighted by length: a long side that shows is worth more than a short one.
  double backed = 0, total = 0;
  for (size_t k = 0; k < 4; ++k) {
    const double length = cv::norm(outline.corners[(k + 1) % 4] - outline.corners[k]);
    // Sides of 300, 200, 300 and 200 with only the last unbacked give 800 / 1000 = 0.8.
    backed += length * std::clamp(outline.sideSupport[k], 0.0, 1.0);
    total += length;
  }
  if (total <= 0) return 0;
  return backed / total * Rectangularity(outline.corners);
}

double QuadArea(const Quad& q) {
  double area = 0;
  for (size_t k = 0; k < 4; ++k) area += q[k].x * q[(k + 1) % 4].y - q[(k + 1) % 4].x * q[k].y;
  // The shoelace sum's sign depends on the winding, hence the absolute value.
  return std::abs(area) / 2;
}

std::vector<size_t> ReadingOrder(const std::vector<Quad>& photos) {
  std::vector<size_t> order(photos.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return QuadCentre(photos[a]).y < QuadCentre(photos[b]).y; });
  size_t start = 0;
  while (start < order.size()) {
    double top = 1e300, bottom = -1e300;
    for (const auto& p : photos[order[start]]) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    // The row's topmost photo alone sets the limit: spanning 100 to 300, it takes in centres above
    // 200 + 50 = 250.
    size_t end = start + 1;
    while (end < order.size() && QuadCentre(photos[order[end]]).y < 0.5 * (top + bottom) + 0.25 * (bottom - top)) ++end;
    std::stable_sort(order.begin() + std::ptrdiff_t(start), order.begin() + std::ptrdiff_t(end),
                     [&](size_t a, size_t b) { return QuadCentre(photos[a]).x < QuadCentre(photos[b]).x; });
    start = end;
  }
  return order;
}

}  // namespace sheetsplit::internal
