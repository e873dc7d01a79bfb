// The command-line host around the emulated Tamblor host: documents that hold
// real pixels, the detection and save events answered with them, and one run of
// the plug-in over one scan.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "tools/sheetsplit/imaging.h"
#include "tools/sheetsplit/pixel_document.h"

namespace sheetsplit {

struct RunOptions {
  bool saveAndClose = true;  // ENTRYPOINT3; otherwise ENTRYPOINT, documents stay open
  bool altKeyDown = false;   // the largest photograph only
  std::filesystem::path outputFolder = ".";
  ImageFormat format = ImageFormat::kPng;
  bool overwrite = false;
  int jpegQuality = 95;                  // --quality
  uint64_t maxPixels = 300'000'000;      // --max-pixels: a page's budget, checked before decoding
  std::optional<std::filesystem::path> previewFile;
  DetectionOptions detection;
};

struct PhotoOutcome {
  Quad corners{};                                // as the detection answered
  std::optional<double> confidence;              // the detection's score for them
  std::optional<emulator::CropValues> crop;      // as the plug-in sent it
  cv::Size sizePx;                               // of the document afterwards
  DocumentID document = 0;
  std::string documentName;
  bool open = false;
  std::optional<std::filesystem::path> written;
  std::string error;                             // the save's, one line
};

struct HostAlert {
  std::string text;  // what the host shows: the message after its key
  int32_t code = 0;
};

struct ScanOutcome {
  std::filesystem::path scan;
  std::string error;  // one line naming the file: the scan could not be run or saved
  std::vector<HostAlert> alerts;
  std::vector<PhotoOutcome> photos;
  std::optional<std::filesystem::path> preview;
  HostError entryResult = 0;
  bool sourceOpen = false;
  bool sourceUntouched = false;  // no history left, no crop, the same pixels
  std::vector<std::string> hostProblems;
  bool ok() const { return error.empty() && alerts.empty(); }
};

// The text of a localisable message as the host shows it: after the first "=".
std::string AlertText(const std::string& message);

// Loads the scan, opens it in a fresh emulated host, runs the plug-in and
// collects what happened. Files already written in this batch are in `written`;
// they are never written twice, whatever the overwrite option says.
ScanOutcome RunScan(const std::filesystem::path& scan, const RunOptions& options,
                    std::set<std::filesystem::path>* written);

// The outcomes as JSON: per scan and per photograph the corners, the crop sent
// and the file written.
std::string ReportJson(const std::vector<ScanOutcome>& outcomes);

}  // namespace sheetsplit
