// How the detection sees the sheet on its reduced copy; shared by the colour
// estimate and the detection, not part of the imaging interface.
#pragma once

#include <opencv2/core.hpp>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit::internal {

// The image shrunk by area averaging so that its longest side is at most
// longestSidePx (never enlarged), as 8-bit BGR.
cv::Mat ReducedBgr8(const cv::Mat& image, int longestSidePx);

struct SheetModel {
  SheetColour global;
  // The sheet's colour at every pixel of the reduced copy (CV_32FC3): paper is
  // seldom lit evenly, and a lid shadow or a crease shifts it locally.
  cv::Mat surface;
  // Pixels that look like the sheet (CV_8U, 255 = sheet).
  cv::Mat sheetPixels;
  // Typical distance of a sheet pixel from the surface, 8-bit units.
  double residualSpread = 2.0;
};

// `reduced` is lightly smoothed 8-bit BGR; pixels set in `exclude` (when given)
// are known not to be sheet; `knownColour`, when given, is where the search for
// the sheet's colour starts instead of a search of its own.
SheetModel BuildSheetModel(const cv::Mat& reduced, const cv::Mat& exclude = cv::Mat(),
                           const cv::Vec3d* knownColour = nullptr);

// On a light sheet, pixels the scanner clipped to white: they belong with the
// sheet, whose own colour is a little darker.
cv::Mat ClippedWhite(const cv::Mat& reduced, const SheetColour& sheet);

// Euclidean BGR distance of every pixel from the surface (CV_32F).
cv::Mat DistanceFromSheet(const cv::Mat& reduced, const cv::Mat& surface);

}  // namespace sheetsplit::internal
