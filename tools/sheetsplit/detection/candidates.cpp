// The regions that may be prints, and the rectangle each one stands for on the
// reduced copy.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit::internal {
namespace {

// The rectangle as four corners in continuous reduced-copy coordinates: the
// contour runs through pixel centres, so the rectangle grows by half a pixel
// on every side.
Quad RectangleCorners(const cv::RotatedRect& box) {
  const cv::RotatedRect grown(box.center + cv::Point2f(0.5f, 0.5f),
                              cv::Size2f(box.size.width + 1, box.size.height + 1), box.angle);
  cv::Point2f p[4];
  grown.points(p);
  Quad quad;
  for (int i = 0; i < 4; ++i) quad[size_t(i)] = cv::Point2d(p[i].x, p[i].y);
  return InClockwiseOrder(quad);
}

}  // namespace

std::vector<Region> LargeRegions(const cv::Mat& solid, double minAreaPx) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(solid, labels, stats, centroids, 8);
  std::vector<Region> regions;
  for (int label = 1; label < count; ++label) {
    const double area = stats.at<int>(label, cv::CC_STAT_AREA);
    if (area >= minAreaPx) regions.push_back({labels == label, area});
  }
  return regions;
}

std::vector<cv::Point> RegionHull(const cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> contours;
  const cv::Rect box = cv::boundingRect(mask);
  if (box.empty()) return {};
  cv::findContours(mask(box).clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, box.tl());
  std::vector<cv::Point> all;
  for (const auto& c : contours) all.insert(all.end(), c.begin(), c.end());
  std::vector<cv::Point> hull;
  if (!all.empty()) cv::convexHull(all, hull);
  return hull;
}

std::optional<Quad> PrintOutline(Region& region, double minSidePx) {
  // Opened at its own scale: a speck of dust or a hair touching a print would
  // otherwise push a whole side of its rectangle outwards. A square opens in
  // separable passes; it trims only the corners' tips, which the rectangle
  // fitted to the sides does not need.
  const cv::Rect extent = cv::boundingRect(region.mask);
  const int opening = std::clamp(std::min(extent.width, extent.height) / kTuning.regionOpeningDivisor, 3, 15) | 1;
  const cv::Rect around = (extent + cv::Size(2 * opening, 2 * opening)) - cv::Point(opening, opening);
  cv::Mat local = region.mask(around & cv::Rect(0, 0, region.mask.cols, region.mask.rows));
  cv::morphologyEx(local, local, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(opening, opening)));
  const std::vector<cv::Point> hull = RegionHull(region.mask);
  if (hull.size() < 3) return std::nullopt;
  const cv::RotatedRect box = cv::minAreaRect(hull);
  const double w = box.size.width + 1, h = box.size.height + 1;
  // A photograph is one solid, roughly rectangular region; captions, hairs
  // and strips are thin or sparse.
  if (std::min(w, h) < minSidePx || std::max(w, h) > kTuning.maxAspect * std::min(w, h) ||
      region.areaPx < kTuning.minSolidity * w * h)
    return std::nullopt;
  return RectangleCorners(box);
}

}  // namespace sheetsplit::internal
