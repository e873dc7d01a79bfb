// The host's detection: photographs are found as solid regions on a reduced
// copy of the sheet, and each side of each outline is then fitted again to its
// edge on the sheet itself.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit {
namespace {

using namespace internal;

struct WorkingCopy {
  cv::Mat bgr;         // 8-bit BGR
  double factor = 1;   // working pixels per sheet pixel
};

// The copy the regions are found on. The loader's reduced copy is used when
// there is one. Otherwise the sheet is averaged over whole squares of k x k
// pixels: OpenCV's area reduction by a whole factor reads each pixel once,
// and every working pixel then covers exactly [k i, k i + k) on the sheet.
WorkingCopy MakeWorkingCopy(const cv::Mat& image, const DetectionOptions& options, const ReducedCopy* reduced) {
  const int longestAllowed = std::max(64, options.workingSidePx);
  WorkingCopy copy;
  if (reduced != nullptr && !reduced->pixels.empty() && reduced->factor > 0 && reduced->factor <= 1) {
    const int longest = std::max(reduced->pixels.cols, reduced->pixels.rows);
    copy.bgr = ReducedBgr8(reduced->pixels, longestAllowed);
    copy.factor = reduced->factor * std::min(1.0, double(std::max(copy.bgr.cols, copy.bgr.rows)) / longest);
    return copy;
  }
  const int longest = std::max(image.cols, image.rows);
  const int k = std::max(1, (longest + longestAllowed - 1) / longestAllowed);
  if (k == 1) {
    copy.bgr = AsBgr8(image);
    if (copy.bgr.data == image.data) copy.bgr = copy.bgr.clone();
    return copy;
  }
  const cv::Size size(std::max(1, image.cols / k), std::max(1, image.rows / k));
  cv::Mat whole = image(cv::Rect(0, 0, std::min(image.cols, size.width * k), std::min(image.rows, size.height * k)));
  cv::Mat small;
  cv::resize(whole, small, size, 0, 0, cv::INTER_AREA);
  copy.bgr = AsBgr8(small);
  copy.factor = 1.0 / k;
  return copy;
}

}  // namespace

Detection DetectPhotos(const cv::Mat& image, bool largestOnly, const DetectionOptions& options,
                       const ReducedCopy* reducedCopy) {
  Detection result;
  if (image.empty()) return result;
  const WorkingCopy working = MakeWorkingCopy(image, options, reducedCopy);
  const cv::Mat& reduced = working.bgr;
  cv::Mat smooth;
  cv::GaussianBlur(reduced, smooth, cv::Size(3, 3), 0);
  // Twice: the second time the sheet's colour is fitted away from everything
  // the first pass took for photograph, so that a white border close to the
  // paper's colour does not pull the paper's estimate towards it.
  SheetModel model = BuildSheetModel(smooth);
  Foreground foreground = FindForeground(smooth, model, options);
  {
    cv::Mat exclude;
    cv::dilate(foreground.solid, exclude, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    const cv::Vec3d colour = model.global.bgr;
    model = BuildSheetModel(smooth, exclude, &colour, model.gradient);
    foreground = FindForeground(smooth, model, options);
  }
  result.sheet = model.global;

  const int shortSide = std::min(smooth.cols, smooth.rows);
  const double minSidePx = options.minSideFraction * shortSide;
  const double minAreaPx = options.minAreaFraction * double(smooth.total());
  // Gaps between prints laid close together are looked for unsmoothed: a gap of
  // two pixels on the reduced copy does not survive the smoothing.
  const cv::Mat sharpMask = SharpColourMask(reduced, model, options);
  std::vector<Region> regions;
  for (Region& region : LargeRegions(foreground.solid, minAreaPx))
    for (Region& part : SplitAtGaps(std::move(region), sharpMask, reduced, minSidePx, minAreaPx))
      regions.push_back(std::move(part));

  const double scale = working.factor;
  const EdgeFitter fitter(image, model, scale, scale, options.refineReachPx / scale, foreground.strips);
  std::vector<Quad> photos;
  std::vector<double> confidence;
  for (Region& region : regions) {
    std::optional<Quad> outline = PrintOutline(region, minSidePx);
    if (!outline) continue;
    Quad coarse = *outline;
    for (auto& p : coarse) p = cv::Point2d(p.x / scale, p.y / scale);
    FittedOutline fitted{coarse, {}};
    std::vector<Line> seams;
    for (const Line& seam : region.seams) seams.push_back({seam.point * (1.0 / scale), seam.direction});
    if (options.refine) fitted = fitter.Fit(coarse, seams);
    fitted.corners = InClockwiseOrder(fitted.corners);
    photos.push_back(fitted.corners);
    confidence.push_back(OutlineConfidence(fitted));
  }
  if (largestOnly && photos.size() > 1) {
    const size_t largest = size_t(std::max_element(photos.begin(), photos.end(), [](const Quad& a, const Quad& b) {
                                    return QuadArea(a) < QuadArea(b);
                                  }) - photos.begin());
    photos = {photos[largest]};
    confidence = {confidence[largest]};
  }
  for (size_t i : ReadingOrder(photos)) {
    result.photos.push_back(photos[i]);
    result.confidence.push_back(confidence[i]);
  }
  return result;
}

std::vector<double> QuadValues(const std::vector<Quad>& photos) {
  std::vector<double> values;
  values.reserve(photos.size() * 8);
  for (const Quad& q : photos)
    for (const cv::Point2d& p : q) values.push_back(p.x), values.push_back(p.y);
  return values;
}

}  // namespace sheetsplit
