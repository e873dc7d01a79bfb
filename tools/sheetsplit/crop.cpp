#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Normalised {
  double top, left, bottom, right;
};

Normalised Normalise(const CropRectangle& crop) {
  return {std::min(crop.top, crop.bottom), std::min(crop.left, crop.right), std::max(crop.top, crop.bottom),
          std::max(crop.left, crop.right)};
}

// Where a point of the level rectangle lies on the sheet: turned about the
// rectangle's centre, counter-clockwise on screen for a positive angle. With y
// downwards that is (dx, dy) -> (dx cos + dy sin, -dx sin + dy cos).
cv::Matx23d LevelToSheet(const CropRectangle& crop) {
  const Normalised r = Normalise(crop);
  const double cx = 0.5 * (r.left + r.right), cy = 0.5 * (r.top + r.bottom);
  const double radians = crop.angleDegrees * kPi / 180.0;
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, cx - c * cx - s * cy, -s, c, cy + s * cx - c * cy};
}

}  // namespace

Quad TurnedCorners(const CropRectangle& crop) {
  const Normalised r = Normalise(crop);
  const cv::Matx23d m = LevelToSheet(crop);
  const cv::Point2d level[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  Quad corners;
  for (size_t i = 0; i < 4; ++i) {
    const cv::Point2d& p = level[i];
    corners[i] = {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
  }
  return corners;
}

std::optional<cv::Size> CropSize(const CropRectangle& crop) {
  const Normalised r = Normalise(crop);
  const double width = std::round(r.right - r.left), height = std::round(r.bottom - r.top);
  if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(crop.angleDegrees) || width < 1 ||
      height < 1 || width > kMaxSidePx || height > kMaxSidePx)
    return std::nullopt;
  return cv::Size(int(width), int(height));
}

cv::Mat CropTurned(const cv::Mat& source, const CropRectangle& crop, const cv::Scalar& fill) {
  if (source.empty()) return {};
  const std::optional<cv::Size> size = CropSize(crop);
  if (!size) return {};
  const Normalised r = Normalise(crop);

  // Output pixel (u, v) has its centre at (left + u + 0.5, top + v + 0.5) on the
  // level rectangle; warpAffine wants the source position in pixel indices,
  // whose centres sit half a pixel before the continuous coordinate.
  const cv::Matx23d m = LevelToSheet(crop);
  const double ox = r.left + 0.5, oy = r.top + 0.5;
  const cv::Matx23d outputToSource(m(0, 0), m(0, 1), m(0, 0) * ox + m(0, 1) * oy + m(0, 2) - 0.5,
                                   m(1, 0), m(1, 1), m(1, 0) * ox + m(1, 1) * oy + m(1, 2) - 0.5);
  cv::Mat output;
  cv::warpAffine(source, output, cv::Mat(outputToSource), *size,
                 cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, fill);
  return output;
}

}  // namespace sheetsplit
