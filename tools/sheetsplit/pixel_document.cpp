#include "tools/sheetsplit/host_side.h"

namespace sheetsplit {

std::unique_ptr<emulator::DocumentContent> PixelDocument::Duplicate() const {
  // cv::Mat copies share their pixels: N duplicates of a sheet hold one sheet.
  return std::make_unique<PixelDocument>(pixels_, sheet_);
}

HostError PixelDocument::Crop(const emulator::CropValues& crop) {
  if (!sheet_) sheet_ = EstimateSheetColour(pixels_);
  cv::Mat cropped = CropTurned(pixels_, {crop.top, crop.left, crop.bottom, crop.right, crop.angleDegrees},
                               FillValueFor(pixels_, *sheet_));
  if (cropped.empty()) return kErrNoPixels;
  pixels_ = std::move(cropped);
  return kNoError;
}

}  // namespace sheetsplit
