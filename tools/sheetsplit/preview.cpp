// The picture a person checks a batch by: the scan, small, with what the
// detection found and what the plug-in cut drawn over it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit {
namespace {

const cv::Scalar kTrustedOutline(0, 200, 0);  // green
const cv::Scalar kWeakOutline(0, 140, 255);   // orange: a person should look
const cv::Scalar kCropColour(0, 0, 230);      // red

std::vector<cv::Point> Scaled(const Quad& quad, double scale, int shift) {
  std::vector<cv::Point> points;
  for (const cv::Point2d& p : quad)
    points.emplace_back(int(std::lround(p.x * scale * (1 << shift))), int(std::lround(p.y * scale * (1 << shift))));
  return points;
}

// Light text with a dark edge, or the other way round, reads on any picture.
void DrawLabel(cv::Mat& preview, const std::string& text, cv::Point centre, double fontScale, int thickness,
               const cv::Scalar& colour) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness + 1, &baseline);
  const cv::Point at(centre.x - size.width / 2, centre.y + size.height / 2);
  cv::putText(preview, text, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(255, 255, 255), thickness + 3,
              cv::LINE_AA);
  cv::putText(preview, text, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, colour, thickness + 1, cv::LINE_AA);
}

}  // namespace

cv::Mat DrawPreview(const cv::Mat& sheet, const std::vector<PreviewPhoto>& photos, int maxSidePx) {
  if (sheet.empty()) return {};
  cv::Mat preview = internal::ReducedBgr8(sheet, maxSidePx);
  const double scale = double(preview.cols) / sheet.cols;
  const int thickness = std::max(1, std::max(preview.cols, preview.rows) / 500);
  const double fontScale = std::max(0.5, preview.cols / 800.0);
  constexpr int kShift = 4;
  for (size_t i = 0; i < photos.size(); ++i) {
    const PreviewPhoto& photo = photos[i];
    const bool weak = photo.confidence && *photo.confidence < kWeakOutlineConfidence;
    const std::vector<std::vector<cv::Point>> outline{Scaled(photo.outline, scale, kShift)};
    // A weak outline is drawn twice as thick, so that it catches the eye.
    cv::polylines(preview, outline, true, weak ? kWeakOutline : kTrustedOutline, weak ? 2 * thickness : thickness,
                  cv::LINE_AA, kShift);
    if (photo.crop) {
      const std::vector<std::vector<cv::Point>> turned{Scaled(TurnedCorners(*photo.crop), scale, kShift)};
      cv::polylines(preview, turned, true, kCropColour, thickness, cv::LINE_AA, kShift);
    }
    cv::Point2d centre(0, 0);
    for (const auto& p : photo.outline) centre += p * 0.25;
    const cv::Point at(int(centre.x * scale), int(centre.y * scale));
    DrawLabel(preview, std::to_string(i + 1), at, fontScale, thickness, kCropColour);
    if (photo.confidence) {
      // The score as a percentage under the number, orange when weak.
      char score[16];
      std::snprintf(score, sizeof score, "%d%%", int(std::lround(100 * std::clamp(*photo.confidence, 0.0, 1.0))));
      const int below = int(std::lround(fontScale * 28)) + 2 * thickness;
      DrawLabel(preview, score, at + cv::Point(0, below), 0.7 * fontScale, thickness,
                weak ? kWeakOutline : kTrustedOutline);
    }
  }
  return preview;
}

}  // namespace sheetsplit
