/*
 * Holds one document's pixels and puts off the work of cropping them. With background saving on,
 * Crop keeps only the recipe in crop_ and starts an encoding in pending_; Save then finishes that
 * encoding, and the pixels are made only if someone asks for them. Otherwise Crop cuts at once and
 * Save encodes from the pixels.
 */
#include "tools/sheetsplit/pixel_document.h"

namespace sheetsplit {
namespace {

// The sheet's colour as JPEG's background for alpha: 8-bit, in the channel
// order of the pixels.
cv::Scalar JpegBackground(const cv::Mat& pixels, const SheetColour& sheet) {
  const cv::Scalar fill = FillValueFor(pixels, sheet);
  // 65535 / 257 = 255, so the full 16-bit range maps exactly onto 8 bits.
  const double scale = pixels.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
  return fill * scale;
}

}  // namespace

PixelDocument::PixelDocument(ScanPage page, PhotoSaving saving)
    : pixels_(std::move(page.pixels)),
      reduced_(std::move(page.reduced)),
      saving_(std::make_shared<const PhotoSaving>(std::move(saving))) {
  if (page.metadata) {
    // The shared settings are const, so the metadata goes into a copy that then takes their place.
    auto withMetadata = std::make_shared<PhotoSaving>(*saving_);
    withMetadata->settings.metadata = std::move(page.metadata);
    saving_ = std::move(withMetadata);
  }
}

const cv::Mat& PixelDocument::pixels() const {
  if (crop_) {
    // Picture reads crop_, so the reset has to come after it; the reset also lets go of the sheet.
    pixels_ = Picture();
    crop_.reset();
  }
  return pixels_;
}

cv::Size PixelDocument::size() const { return crop_ ? crop_->size : pixels_.size(); }

cv::Mat PixelDocument::Picture() const {
  return crop_ ? CropTurned(crop_->source, crop_->rectangle, crop_->fill) : pixels_;
}

std::unique_ptr<emulator::DocumentContent> PixelDocument::Duplicate() const {
  // cv::Mat copies share their pixels: N duplicates of a sheet hold one sheet.
  auto copy = std::make_unique<PixelDocument>(pixels(), sheet_);
  // The running encoding is not handed over: a duplicate's Save encodes from its own pixels.
  copy->reduced_ = reduced_;
  copy->saving_ = saving_;
  return copy;
}

HostError PixelDocument::Crop(const emulator::CropValues& crop) {
  // This copy of the header keeps the sheet's pixels alive when pixels_ is released below.
  const cv::Mat source = pixels();
  if (!sheet_) sheet_ = EstimateSheetColour(source);
  const CropRectangle rectangle{crop.top, crop.left, crop.bottom, crop.right, crop.angleDegrees};
  if (source.empty() || !CropSize(rectangle)) return kErrNoPixels;
  const cv::Scalar fill = FillValueFor(source, *sheet_);
  // Reached only once the crop is known to be possible, so a refused crop leaves an earlier
  // encoding in place.
  pending_.reset();
  reduced_ = {};
  if (!saving_ || !saving_->inBackground) {
    pixels_ = CropTurned(source, rectangle, fill);
    return kNoError;
  }
  const cv::Size size = *CropSize(rectangle);
  crop_ = PendingCrop{source, rectangle, fill, size};
  pixels_.release();
  SaveSettings settings = saving_->settings;
  settings.jpegBackground = JpegBackground(source, *sheet_);
  // The task captures by value and so does not depend on this document staying as it is.
  pending_ = std::make_unique<BackgroundSave>([source, rectangle, fill] { return CropTurned(source, rectangle, fill); },
                                              size.area() * source.elemSize(), std::move(settings), saving_->folder);
  return kNoError;
}

WriteResult PixelDocument::Save(const std::filesystem::path& path, bool overwrite) {
  if (pending_) {
    // Taken out first, so a second Save goes the ordinary way below.
    std::unique_ptr<BackgroundSave> pending = std::move(pending_);
    return pending->Finish(path, overwrite);
  }
  SaveSettings settings = saving_ ? saving_->settings : SaveSettings{};
  if (sheet_) settings.jpegBackground = JpegBackground(pixels(), *sheet_);
  return WriteImageFile(pixels(), path, settings, overwrite);
}

}  // namespace sheetsplit
