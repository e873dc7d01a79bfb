// Prints laid close together merge into one region on the reduced copy; here
// they are told apart again.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit::internal {
namespace {

// Two prints laid close together merge into one region on the reduced copy.
// Across the region's rectangle, a band of lines that are almost all sheet
// colour, with photograph on both sides, is the gap between them: the region
// is cut there.
std::vector<Region> SplitAt(Region region, const cv::Mat& colourMask, double minSidePx, double minAreaPx, int depth) {
  const std::vector<cv::Point> hull = RegionHull(region.mask);
  if (depth >= kTuning.splitDepth || hull.size() < 3) return {region};
  const cv::RotatedRect box = cv::minAreaRect(hull);
  cv::Point2f p[4];
  box.points(p);
  const cv::Point2f along = p[1] - p[0], across = p[3] - p[0];
  const double w = std::hypot(along.x, along.y), h = std::hypot(across.x, across.y);
  if (w < 2 * minSidePx && h < 2 * minSidePx) return {region};

  // Sample both masks in the rectangle's own frame, one line at a time.
  const int fw = std::max(1, int(std::lround(w))), fh = std::max(1, int(std::lround(h)));
  const cv::Mat frameToImage = (cv::Mat_<double>(2, 3) << along.x / w, across.x / h, p[0].x, along.y / w,
                                across.y / h, p[0].y);
  cv::Mat inRegion, inColour;
  cv::warpAffine(region.mask, inRegion, frameToImage, cv::Size(fw, fh), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);
  cv::warpAffine(colourMask, inColour, frameToImage, cv::Size(fw, fh), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);
  inColour &= inRegion;

  struct Cut { bool alongColumns; int from, to; double fraction; };
  std::optional<Cut> best;
  for (bool columns : {true, false}) {
    const int n = columns ? fw : fh;
    std::vector<int> inside(static_cast<size_t>(n), 0), colour(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      inside[size_t(i)] = cv::countNonZero(columns ? inRegion.col(i) : inRegion.row(i));
      colour[size_t(i)] = cv::countNonZero(columns ? inColour.col(i) : inColour.row(i));
    }
    // Measured against a typical line's length, not the line's own: where the
    // paper darkens towards the scan's edge, a gap keeps a short stub of
    // region that is all foreground, and is still a gap.
    std::vector<int> lengths;
    for (int v : inside)
      if (v > 0) lengths.push_back(v);
    if (lengths.empty()) continue;
    std::nth_element(lengths.begin(), lengths.begin() + std::ptrdiff_t(lengths.size() / 2), lengths.end());
    const int typical = lengths[lengths.size() / 2];
    std::vector<double> fraction(size_t(n), 1.0);
    for (int i = 0; i < n; ++i)
      if (inside[size_t(i)] > 0) fraction[size_t(i)] = double(colour[size_t(i)]) / std::max(inside[size_t(i)], typical);
    const int lo = std::max(int(minSidePx), int(0.1 * n)), hi = std::min(n - int(minSidePx), int(0.9 * n));
    for (int i = lo; i < hi; ++i) {
      if (fraction[size_t(i)] >= kTuning.gapMaxPhotograph || (best && fraction[size_t(i)] >= best->fraction)) continue;
      const double before = *std::max_element(fraction.begin(), fraction.begin() + i);
      const double after = *std::max_element(fraction.begin() + i + 1, fraction.end());
      if (before < kTuning.gapSidesMinPhotograph || after < kTuning.gapSidesMinPhotograph) continue;
      int from = i, to = i;
      while (from > 0 && fraction[size_t(from - 1)] < kTuning.gapEdgeShare) --from;
      while (to + 1 < n && fraction[size_t(to + 1)] < kTuning.gapEdgeShare) ++to;
      best = Cut{columns, from, to, fraction[size_t(i)]};
    }
  }
  if (!best) return {region};

  // The band, one pixel wider on each side, back on the reduced copy.
  std::vector<cv::Point2f> band;
  const double a = best->from - 1.0, b = best->to + 2.0;
  const std::vector<cv::Point2f> frameCorners =
      best->alongColumns ? std::vector<cv::Point2f>{{float(a), -2.f}, {float(b), -2.f}, {float(b), float(fh + 2)}, {float(a), float(fh + 2)}}
                         : std::vector<cv::Point2f>{{-2.f, float(a)}, {float(fw + 2), float(a)}, {float(fw + 2), float(b)}, {-2.f, float(b)}};
  cv::transform(frameCorners, band, frameToImage);
  std::vector<cv::Point> polygon;
  for (const auto& q : band) polygon.emplace_back(int(std::lround(q.x)), int(std::lround(q.y)));
  cv::Mat cut = region.mask.clone();
  cv::fillConvexPoly(cut, polygon, cv::Scalar(0));

  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(cut, labels, stats, centroids, 8);
  std::vector<Region> parts;
  for (int label = 1; label < count; ++label) {
    const double area = stats.at<int>(label, cv::CC_STAT_AREA);
    if (area < minAreaPx) continue;
    parts.push_back({labels == label, area});
  }
  if (parts.size() < 2) return {region};
  std::vector<Region> result;
  for (Region& part : parts) {
    std::vector<Region> pieces = SplitAt(std::move(part), colourMask, minSidePx, minAreaPx, depth + 1);
    result.insert(result.end(), pieces.begin(), pieces.end());
  }
  return result;
}

}  // namespace

std::vector<Region> SplitAtGaps(Region region, const cv::Mat& colourMask, double minSidePx, double minAreaPx) {
  return SplitAt(std::move(region), colourMask, minSidePx, minAreaPx, 0);
}

}  // namespace sheetsplit::internal
