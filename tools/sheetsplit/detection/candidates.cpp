// The regions that may be prints, and the rectangle each one stands for on the
// reduced copy.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit::internal {
namespace {

// Where a side lies, from where each line across the region ends (`ends`,
// larger is further out): the outermost place where a good share of the lines
// end together. A caption, a speck or a stretch of the page's shading hanging
// on to the print moves the ends of a few lines only; the print's straight
// edge holds many. Lines cut short by a dark picture on a dark lid end
// scattered, so they agree on no place further in.
double SidePosition(std::vector<double> ends) {
  std::sort(ends.begin(), ends.end());
  const size_t n = ends.size();
  std::vector<size_t> agreeing(n, 0);
  size_t best = 0;
  for (size_t i = 0, lo = 0, hi = 0; i < n; ++i) {
    while (ends[lo] < ends[i] - kTuning.sideAgreementPx) ++lo;
    while (hi < n && ends[hi] <= ends[i] + kTuning.sideAgreementPx) ++hi;
    agreeing[i] = hi - lo;
    best = std::max(best, agreeing[i]);
  }
  const double needed = std::max(kTuning.sideMinAgreement * double(n), kTuning.sideOfBestAgreement * double(best));
  for (size_t i = n; i-- > 0;)
    if (double(agreeing[i]) >= needed) return ends[i];
  return ends.back();
}

// The rectangle of the region in the frame of its minimum-area rectangle,
// each side placed by SidePosition, as four corners in continuous
// reduced-copy coordinates (pixel centres at +0.5).
std::optional<Quad> FittedRectangle(const cv::Mat& mask, const cv::RotatedRect& box) {
  cv::Point2f p[4];
  box.points(p);
  const cv::Point2f along = p[1] - p[0], across = p[3] - p[0];
  const double w = std::hypot(along.x, along.y), h = std::hypot(across.x, across.y);
  if (w < 1 || h < 1) return std::nullopt;
  const cv::Point2d u(along.x / w, along.y / w), v(across.x / h, across.y / h);
  // One pixel more all round, so that nothing of the region falls outside.
  const cv::Point2d origin = cv::Point2d(p[0].x, p[0].y) - u - v;
  const int fw = int(std::ceil(w)) + 3, fh = int(std::ceil(h)) + 3;
  const cv::Mat frameToImage = (cv::Mat_<double>(2, 3) << u.x, v.x, origin.x, u.y, v.y, origin.y);
  cv::Mat frame;
  cv::warpAffine(mask, frame, frameToImage, cv::Size(fw, fh), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);

  std::vector<double> tops, bottoms, lefts, rights;
  std::vector<int> first(size_t(fw), -1), last(size_t(fw), -1);
  for (int y = 0; y < fh; ++y) {
    const uint8_t* row = frame.ptr<uint8_t>(y);
    int left = -1, right = -1;
    for (int x = 0; x < fw; ++x) {
      if (!row[x]) continue;
      if (left < 0) left = x;
      right = x;
      if (first[size_t(x)] < 0) first[size_t(x)] = y;
      last[size_t(x)] = y;
    }
    if (left >= 0) lefts.push_back(-(left - 0.5)), rights.push_back(right + 0.5);
  }
  for (int x = 0; x < fw; ++x)
    if (first[size_t(x)] >= 0) tops.push_back(-(first[size_t(x)] - 0.5)), bottoms.push_back(last[size_t(x)] + 0.5);
  if (tops.empty() || lefts.empty()) return std::nullopt;
  const double left = -SidePosition(lefts), right = SidePosition(rights);
  const double top = -SidePosition(tops), bottom = SidePosition(bottoms);
  if (right - left < 1 || bottom - top < 1) return std::nullopt;
  auto toImage = [&](double x, double y) { return origin + u * x + v * y + cv::Point2d(0.5, 0.5); };
  return InClockwiseOrder({toImage(left, top), toImage(right, top), toImage(right, bottom), toImage(left, bottom)});
}

// The opening cuts the thin bridges by which a caption, a crease or the page's
// shaded margin hung on to a print; what it cuts off is no part of the print.
void KeepLargestPiece(cv::Mat& mask) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
  if (count <= 2) return;
  int largest = 1;
  for (int label = 2; label < count; ++label)
    if (stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) largest = label;
  mask.setTo(0, labels != largest);
}

}  // namespace

std::vector<Region> LargeRegions(const cv::Mat& solid, double minAreaPx) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(solid, labels, stats, centroids, 8);
  std::vector<Region> regions;
  for (int label = 1; label < count; ++label) {
    const double area = stats.at<int>(label, cv::CC_STAT_AREA);
    if (area >= minAreaPx) regions.push_back({labels == label, area, {}});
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
  KeepLargestPiece(local);
  region.areaPx = cv::countNonZero(local);
  const std::vector<cv::Point> hull = RegionHull(region.mask);
  if (hull.size() < 3) return std::nullopt;
  const std::optional<Quad> quad = FittedRectangle(region.mask, cv::minAreaRect(hull));
  if (!quad) return std::nullopt;
  const double w = cv::norm((*quad)[1] - (*quad)[0]), h = cv::norm((*quad)[2] - (*quad)[1]);
  // A photograph is one solid, roughly rectangular region; captions, hairs
  // and strips are thin or sparse.
  if (std::min(w, h) < minSidePx || std::max(w, h) > kTuning.maxAspect * std::min(w, h) ||
      region.areaPx < kTuning.minSolidity * w * h)
    return std::nullopt;
  return quad;
}

}  // namespace sheetsplit::internal
