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
  // Where the review page's pictures of each scan go; none made without it.
  std::optional<std::filesystem::path> reviewFolder;
  DetectionOptions detection;
};

// Where a scan's photographs go and under what name, decided for the whole
// batch before any scan runs: `folder / "<stem>-01.png"`, ...
struct ScanTarget {
  std::filesystem::path folder;          // the output folder or the subfolder mirroring the scan's
  std::filesystem::path relativeFolder;  // that subfolder below the output folder; empty for the folder itself
  std::string stem;                      // already safe, unique in the batch
};

// Told of every file a scan's run writes, before and after, so that a run
// stopped at any point can be finished and its files told from anyone else's.
class SaveJournal {
 public:
  virtual ~SaveJournal() = default;
  // The file at `path` is this scan's own from an earlier run and may be
  // replaced without the overwrite option.
  virtual bool MayReplace(const std::filesystem::path& path) = 0;
  virtual void WillWrite(const std::filesystem::path& path) = 0;
  virtual void Wrote(const std::filesystem::path& path, std::optional<double> confidence) = 0;
};

struct PhotoOutcome {
  int page = 0;                                  // 1, 2, ... on a scan of several pages; 0 on a scan of one
  Quad corners{};                                // as the detection answered
  std::optional<double> confidence;              // the detection's score for them
  std::optional<emulator::CropValues> crop;      // as the plug-in sent it
  cv::Size sizePx;                               // of the document afterwards
  DocumentID document = 0;
  std::string documentName;
  bool open = false;
  std::optional<std::filesystem::path> written;
  std::string error;                             // the save's, one line
  std::optional<std::filesystem::path> thumbnail;  // for the review page, when asked for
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
  std::vector<std::filesystem::path> reviewPreviews;  // one a page, for the review page, when asked for
  int pages = 0;
  HostError entryResult = 0;  // the first page's that was not 0
  bool sourceOpen = false;        // on every page
  bool sourceUntouched = false;  // no history left, no crop, the same pixels, on every page
  std::vector<std::string> hostProblems;
  // Skipped: done and complete in an earlier run; only the files and their
  // scores are known.
  bool doneEarlier = false;
  bool ok() const { return error.empty() && alerts.empty(); }
};

// The text of a localisable message as the host shows it: after the first "=".
std::string AlertText(const std::string& message);

// Each photograph's number on its page, in the order of `photos`: the number
// in its file's name, which starts again on each page.
std::vector<size_t> NumbersOnPages(const ScanOutcome& outcome);

// Loads the scan, opens it in a fresh emulated host, runs the plug-in and
// collects what happened. Files already written in this batch are in `written`;
// they are never written twice, whatever the overwrite option says.
ScanOutcome RunScan(const std::filesystem::path& scan, const RunOptions& options,
                    std::set<std::filesystem::path>* written);

// The same into a target decided beforehand; every page of the scan goes
// through the plug-in in a host of its own. `journal` may be null.
ScanOutcome RunScan(const std::filesystem::path& scan, const ScanTarget& target, const RunOptions& options,
                    std::set<std::filesystem::path>* written, SaveJournal* journal);

// "<stem>-NN.<ext>" for the only page of a scan (page 0), "<stem>-pK-NN.<ext>"
// for page K of several.
std::string PageFileName(std::string_view stem, int page, int number, ImageFormat format);

}  // namespace sheetsplit
