#include <cmath>

#include "extract/extraction.h"
#include "geometry/cqtrx_matrix.h"

namespace {

// Turns an arc tangent in radians into degrees with the sign reversed, so that
// an edge rising to the right on screen (y down) gives a positive angle. The ten
// digits are the factor's exact definition, a hair below 180/pi.
constexpr double kNegativeDegreesPerRadian = -57.29577951;
constexpr double kLevellingBound = 45.0;
constexpr double kMidpoint = 0.5;
// The host's crop keeps the far edge's pixels: one more at right and bottom.
constexpr float kFarEdgePixel = 1.0f;

double EdgeAngle(const QuadCorner& from, const QuadCorner& to) {
  return std::atan2(to.y - from.y, to.x - from.x) * kNegativeDegreesPerRadian;
}

}  // namespace

double ReorderQuadCorners(QuadCorner (&corners)[4]) {
  int levelled = 0;
  for (int step = 0; step < 4; ++step) {
    const double angle = EdgeAngle(corners[(step + 3) % 4], corners[(step + 2) % 4]);
    if (-kLevellingBound <= angle && angle <= kLevellingBound) {
      levelled = step;
      break;
    }
  }
  // Only ever rotated, never reversed: the outline keeps its sense.
  if (levelled > 0) {
    const QuadCorner old[4] = {corners[0], corners[1], corners[2], corners[3]};
    for (int k = 0; k < 4; ++k) corners[k] = old[(k + levelled) % 4];
  }
  return EdgeAngle(corners[3], corners[2]);
}

QuadCrop ComputeQuadCrop(const PhotoQuad& quad) {
  QuadCorner corners[4] = {{quad.x0, quad.y0}, {quad.x1, quad.y1}, {quad.x2, quad.y2}, {quad.x3, quad.y3}};
  const double angle = ReorderQuadCorners(corners);
  const QuadCorner& first = corners[0];
  const QuadCorner& third = corners[2];

  // The diagonal's midpoint, from the corners as detected, before any clamping.
  const float cx = float((first.x + third.x) * kMidpoint);
  const float cy = float((first.y + third.y) * kMidpoint);
  const float turn = float(angle);

  // Translating and then turning turns the point about the origin; the offset
  // moves the turn to the photograph's centre.
  CQTRX_Matrix centre;
  centre.Translate(cx, cy);
  centre.Rotate(turn);
  const float ox = cx - centre.tx;
  const float oy = cy - centre.ty;

  // Only corner 0 is clamped, and before the turn: a photograph running off the
  // top-left of the scan starts at the document's edge.
  const float ax = first.x < 0 ? 0.0f : float(first.x);
  const float ay = first.y < 0 ? 0.0f : float(first.y);
  CQTRX_Matrix topLeft;
  topLeft.Translate(ax, ay);
  topLeft.Rotate(turn);
  topLeft.Translate(ox, oy);

  CQTRX_Matrix bottomRight;
  bottomRight.Translate(float(third.x), float(third.y));
  bottomRight.Rotate(turn);
  bottomRight.Translate(ox, oy);

  const float top = topLeft.ty;
  const float left = topLeft.tx;
  const float bottom = bottomRight.ty + kFarEdgePixel;
  const float right = bottomRight.tx + kFarEdgePixel;
  return {double(top), double(left), double(bottom), double(right), angle};
}
