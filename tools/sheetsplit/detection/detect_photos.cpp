// The host's detection: photographs are found as solid regions on a reduced
// copy of the sheet, and each side of each outline is then fitted again to its
// edge on the sheet itself.
#include <algorithm>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit {
namespace {

using namespace internal;

// The copy the regions are found on: the sheet averaged over whole squares of
// k x k pixels. OpenCV's area reduction by a whole factor reads each pixel
// once, and every working pixel then covers exactly [k i, k i + k) on the
// sheet. A copy made by the loader is taken when it is that copy.
ReducedCopy MakeWorkingCopy(const cv::Mat& image, const DetectionOptions& options, const ReducedCopy* reduced) {
  const int k = WorkingBlock(image.size(), options);
  const cv::Size size(std::max(1, image.cols / k), std::max(1, image.rows / k));
  if (reduced != nullptr && !reduced->pixels.empty() && reduced->factor == 1.0 / k && reduced->pixels.size() == size)
    return {AsBgr8(reduced->pixels), reduced->factor};
  if (k == 1) {
    cv::Mat bgr = AsBgr8(image);
    if (bgr.data == image.data) bgr = bgr.clone();
    return {bgr, 1.0};
  }
  cv::Mat whole = image(cv::Rect(0, 0, std::min(image.cols, size.width * k), std::min(image.rows, size.height * k)));
  cv::Mat small;
  cv::resize(whole, small, size, 0, 0, cv::INTER_AREA);
  return {AsBgr8(small), 1.0 / k};
}

}  // namespace

int WorkingBlock(cv::Size sheetPx, const DetectionOptions& options) {
  const int longestAllowed = std::max(64, options.workingSidePx);
  const int longest = std::max(sheetPx.width, sheetPx.height);
  return std::max(1, (longest + longestAllowed - 1) / longestAllowed);
}

std::shared_ptr<const DetectionPlan> PlanDetection(const ReducedCopy& working, cv::Size sheetPx,
                                                   const DetectionOptions& options) {
  auto plan = std::make_shared<DetectionPlan>();
  plan->sheetPx = sheetPx;
  plan->options = options;
  plan->scale = working.factor;
  if (working.pixels.empty() || sheetPx.area() == 0) return plan;
  const cv::Mat reduced = AsBgr8(working.pixels);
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

  const int shortSide = std::min(smooth.cols, smooth.rows);
  const double minSidePx = options.minSideFraction * shortSide;
  const double minAreaPx = options.minAreaFraction * double(smooth.total());
  // Gaps between prints laid close together are looked for unsmoothed: a gap of
  // two pixels on the reduced copy does not survive the smoothing.
  const cv::Mat sharpMask = SharpColourMask(reduced, model, options);
  std::vector<Region> regions;
  for (Region& region : LargeRegions(foreground.solid, minAreaPx))
    for (Region& part : SplitAtGaps(std::move(region), sharpMask, reduced, minSidePx, minAreaPx, foreground.strips))
      regions.push_back(std::move(part));
  // Only a dark sheet's level lies inside a picture's range, where a dark
  // stretch of the picture falls away from the rest of its print.
  if (cv::norm(model.global.bgr) < kTuning.faintSheetMaxLength) JoinFallenStretches(regions, minSidePx);

  const double scale = working.factor;
  for (Region& region : regions) {
    std::optional<Quad> outline = PrintOutline(region, minSidePx);
    if (!outline) continue;
    DetectionPlan::Candidate candidate;
    for (size_t i = 0; i < 4; ++i) candidate.coarse[i] = cv::Point2d((*outline)[i].x / scale, (*outline)[i].y / scale);
    for (const Line& seam : region.seams) candidate.seams.push_back({seam.point * (1.0 / scale), seam.direction});
    plan->candidates.push_back(std::move(candidate));
  }
  plan->model = std::move(model);
  plan->strips = foreground.strips;
  return plan;
}

cv::Size PlannedSheetSize(const DetectionPlan& plan) { return plan.sheetPx; }

Detection FinishDetection(const cv::Mat& image, const DetectionPlan& plan, bool largestOnly) {
  Detection result;
  if (image.empty() || image.size() != plan.sheetPx || plan.model.surface.empty()) return result;
  result.sheet = plan.model.global;
  const double scale = plan.scale;
  const EdgeFitter fitter(image, plan.model, scale, scale, plan.options.refineReachPx / scale, plan.strips);
  // Each outline is fitted on its own, and the sheet is only read: the prints
  // are fitted side by side.
  const size_t count = plan.candidates.size();
  std::vector<Quad> photos(count);
  std::vector<double> confidence(count);
  cv::parallel_for_(cv::Range(0, int(count)), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      const DetectionPlan::Candidate& candidate = plan.candidates[size_t(i)];
      FittedOutline fitted{candidate.coarse, {}};
      if (plan.options.refine) fitted = fitter.Fit(candidate.coarse, candidate.seams);
      fitted.corners = InClockwiseOrder(fitted.corners);
      photos[size_t(i)] = fitted.corners;
      confidence[size_t(i)] = OutlineConfidence(fitted);
    }
  });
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

Detection DetectPhotos(const cv::Mat& image, bool largestOnly, const DetectionOptions& options,
                       const ReducedCopy* reducedCopy) {
  if (image.empty()) return {};
  const std::shared_ptr<const DetectionPlan> plan =
      PlanDetection(MakeWorkingCopy(image, options, reducedCopy), image.size(), options);
  return FinishDetection(image, *plan, largestOnly);
}

std::vector<double> QuadValues(const std::vector<Quad>& photos) {
  std::vector<double> values;
  values.reserve(photos.size() * 8);
  for (const Quad& q : photos)
    for (const cv::Point2d& p : q) values.push_back(p.x), values.push_back(p.y);
  return values;
}

}  // namespace sheetsplit
