#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit {
namespace {

std::vector<cv::Point> Scaled(const Quad& quad, double scale, int shift) {
  std::vector<cv::Point> points;
  for (const cv::Point2d& p : quad)
    points.emplace_back(int(std::lround(p.x * scale * (1 << shift))), int(std::lround(p.y * scale * (1 << shift))));
  return points;
}

}  // namespace

cv::Mat DrawPreview(const cv::Mat& sheet, const std::vector<PreviewPhoto>& photos, int maxSidePx) {
  if (sheet.empty()) return {};
  cv::Mat preview = internal::ReducedBgr8(sheet, maxSidePx);
  if (preview.data == sheet.data) preview = preview.clone();
  const double scale = double(preview.cols) / sheet.cols;
  const int thickness = std::max(1, std::max(preview.cols, preview.rows) / 500);
  constexpr int kShift = 4;
  for (size_t i = 0; i < photos.size(); ++i) {
    const PreviewPhoto& photo = photos[i];
    const std::vector<std::vector<cv::Point>> outline{Scaled(photo.outline, scale, kShift)};
    cv::polylines(preview, outline, true, cv::Scalar(0, 200, 0), thickness, cv::LINE_AA, kShift);
    if (photo.crop) {
      const std::vector<std::vector<cv::Point>> turned{Scaled(TurnedCorners(*photo.crop), scale, kShift)};
      cv::polylines(preview, turned, true, cv::Scalar(0, 0, 230), thickness, cv::LINE_AA, kShift);
    }
    cv::Point2d centre(0, 0);
    for (const auto& p : photo.outline) centre += p * 0.25;
    const std::string label = std::to_string(i + 1);
    const double fontScale = std::max(0.5, preview.cols / 800.0);
    int baseline = 0;
    const cv::Size text = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness + 1, &baseline);
    const cv::Point at(int(centre.x * scale) - text.width / 2, int(centre.y * scale) + text.height / 2);
    cv::putText(preview, label, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(255, 255, 255), thickness + 3,
                cv::LINE_AA);
    cv::putText(preview, label, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(0, 0, 230), thickness + 1,
                cv::LINE_AA);
  }
  return preview;
}

}  // namespace sheetsplit
