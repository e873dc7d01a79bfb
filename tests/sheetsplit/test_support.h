// What the sheetsplit tests share: the crop the plug-in sends for four corners,
// from the plug-in's own geometry, and the measures the tests compare pixels with.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "extract/extraction.h"
#include "tools/sheetsplit/imaging.h"

namespace sheetsplit::testing {

// The rectangle and angle the plug-in plays in its crop for this outline.
inline CropRectangle CropThePlugInWouldSend(const Quad& detected) {
  const PhotoQuad quad{detected[0].x, detected[0].y, detected[1].x, detected[1].y,
                       detected[2].x, detected[2].y, detected[3].x, detected[3].y};
  const QuadCrop crop = ComputeQuadCrop(quad);
  return {crop.top, crop.left, crop.bottom, crop.right, crop.angleDegrees};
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
