// A document of the emulated host that holds real pixels, and how its
// photograph is saved.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "emulator/emulated_host.h"
#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {

// Host codes for what goes wrong when a document is saved.
constexpr HostError kErrFileExists = -48;   // a file of that name is already there
constexpr HostError kErrWriteFailed = -36;  // the file could not be written
constexpr HostError kErrNoPixels = -1715;   // a crop that leaves nothing

// Where and how the photographs cropped from a sheet are saved: a cropped
// document starts encoding into `folder` in the background as soon as it is
// cropped, and its save then only waits for it and names the file. The
// crop's pixels go when the encoding is done, and are made again from the
// sheet the copy still shares if anyone asks: the plug-in crops every
// photograph before it saves the first, and five crops held whole would cost
// more than the sheet's own memory at 1200 dpi.
struct PhotoSaving {
  std::filesystem::path folder;
  SaveSettings settings;
  bool inBackground = true;
};

// A document's pixels. A duplicate shares its source's pixels until it is
// cropped; the crop makes new pixels and leaves the source's alone.
class PixelDocument : public emulator::DocumentContent {
 public:
  PixelDocument(cv::Mat pixels, std::optional<SheetColour> sheet = std::nullopt)
      : pixels_(std::move(pixels)), sheet_(sheet) {}
  // A page of a scan: its metadata goes with every photograph saved from it.
  PixelDocument(ScanPage page, PhotoSaving saving);
  std::unique_ptr<emulator::DocumentContent> Duplicate() const override;
  HostError Crop(const emulator::CropValues& crop) override;

  // A crop still to be made from the sheet is made here, once.
  const cv::Mat& pixels() const;
  // Without making a crop still to be made.
  cv::Size size() const;
  // The pixels, a crop still to be made made for the caller alone.
  cv::Mat Picture() const;
  // The sheet made smaller by the loader; empty once cropped.
  const ReducedCopy& reduced() const { return reduced_; }
  // The sheet's colour, for what a crop reaches beyond the sheet; estimated
  // from the pixels when the detection has not told it.
  void SetSheetColour(const SheetColour& sheet) { sheet_ = sheet; }

  // Writes the document's pixels to `path` as the saving settings say,
  // waiting for the encoding its crop started when there is one.
  WriteResult Save(const std::filesystem::path& path, bool overwrite);

 private:
  // The crop not made yet: the sheet it comes from, what to cut and what to
  // fill beyond the sheet with. Empty once pixels_ holds the document.
  struct PendingCrop {
    cv::Mat source;
    CropRectangle rectangle;
    cv::Scalar fill;
    cv::Size size;
  };
  mutable cv::Mat pixels_;
  mutable std::optional<PendingCrop> crop_;
  std::optional<SheetColour> sheet_;
  ReducedCopy reduced_;
  std::shared_ptr<const PhotoSaving> saving_;  // shared by a sheet and its copies
  std::unique_ptr<BackgroundSave> pending_;    // the crop's encoding, from the crop to the save
};

}  // namespace sheetsplit
