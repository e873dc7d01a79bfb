// What the sheetsplit tests share: the crop the plug-in would send for four
// corners, worked out here from the geometry the plug-in follows rather than
// taken from it, and the measures the tests compare pixels with.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit::testing {

// The plug-in levels the first edge, in the order 3->2, 0->3, 1->0, 2->1, whose
// direction lies within 45 degrees of growing x; renumbers the corners so that
// edge runs from corner 3 to corner 2; turns corners 0 and 2 by that edge's
// angle about their midpoint; and adds one pixel at the right and bottom.
inline CropRectangle CropThePlugInWouldSend(const Quad& detected) {
  Quad q = detected;
  const double kDegrees = 180.0 / 3.14159265358979323846;
  int step = 0;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d from = q[size_t((i + 3) % 4)], to = q[size_t((i + 2) % 4)];
    const double angle = -std::atan2(to.y - from.y, to.x - from.x) * kDegrees;
    if (angle >= -45 && angle <= 45) {
      step = i;
      break;
    }
  }
  Quad r;
  for (int k = 0; k < 4; ++k) r[size_t(k)] = q[size_t((k + step) % 4)];
  const double theta = -std::atan2(r[2].y - r[3].y, r[2].x - r[3].x) * kDegrees;
  const cv::Point2d centre = (r[0] + r[2]) * 0.5;
  // The plug-in's turn, (x, y) -> (x cos - y sin, x sin + y cos), by theta.
  const double c = std::cos(theta / kDegrees), s = std::sin(theta / kDegrees);
  auto turn = [&](cv::Point2d p) {
    const cv::Point2d d = p - centre;
    return centre + cv::Point2d(d.x * c - d.y * s, d.x * s + d.y * c);
  };
  cv::Point2d first = r[0];
  first.x = std::max(0.0, first.x);
  first.y = std::max(0.0, first.y);
  const cv::Point2d a = turn(first), b = turn(r[2]);
  return {a.y, a.x, b.y + 1, b.x + 1, theta};
}

inline double Psnr(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  difference.convertTo(difference, CV_64F);
  const cv::Scalar mean = cv::mean(difference.mul(difference));
  double mse = 0;
  for (int i = 0; i < a.channels(); ++i) mse += mean[i];
  mse /= a.channels();
  return mse <= 1e-12 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// PSNR over the inside of two images of (nearly) the same size, a margin of
// `margin` of the shorter side left out all round.
inline double InteriorPsnr(const cv::Mat& got, const cv::Mat& want, double margin = 0.06) {
  const int w = std::min(got.cols, want.cols), h = std::min(got.rows, want.rows);
  const int m = std::max(3, int(std::min(w, h) * margin));
  if (w <= 2 * m || h <= 2 * m) return 0;
  const cv::Rect inner(m, m, w - 2 * m, h - 2 * m);
  return Psnr(got(inner), want(inner));
}

// A fresh, empty folder under the system's temporary folder.
inline std::filesystem::path FreshFolder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("sheetsplit-test-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace sheetsplit::testing
