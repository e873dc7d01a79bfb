// One scan through the plug-in: each page opened in a fresh emulated host, the
// host's detection and save answered with the page's pixels, and what happened
// collected into the scan's outcome.
#include <algorithm>
#include <future>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "shell/entry.h"
#include "tools/sheetsplit/codec.h"
#include "tools/sheetsplit/host_side.h"

namespace sheetsplit {
namespace {

// Pictures on the review page: big enough to judge an outline, small enough
// that a page of hundreds of scans stays quick to open.
constexpr int kReviewPreviewSidePx = 900;
constexpr int kReviewThumbnailSidePx = 240;
constexpr int kReviewJpegQuality = 82;

PixelDocument* PixelsOf(const emulator::Document& document) {
  return dynamic_cast<PixelDocument*>(document.content.get());
}

// A page's name as it appears in the files made from it: "" for the only page,
// "-p2" for the second of several.
std::string PageSuffix(int page) { return page == 0 ? std::string() : "-p" + std::to_string(page); }

std::filesystem::path PreviewPath(const std::filesystem::path& asked, const ScanTarget& target, int page) {
  std::error_code ec;
  if (std::filesystem::is_directory(asked, ec))
    return asked / target.relativeFolder / (target.stem + PageSuffix(page) + "-preview.png");
  if (page <= 1) return asked;
  return asked.parent_path() / (asked.stem().string() + PageSuffix(page) + asked.extension().string());
}

// The picture no larger than maxSidePx a side.
cv::Mat ReviewSized(const cv::Mat& image, int maxSidePx) {
  cv::Mat small = image;
  const double scale = double(maxSidePx) / std::max(image.cols, image.rows);
  if (!image.empty() && scale < 1) cv::resize(image, small, cv::Size(), scale, scale, cv::INTER_AREA);
  return small;
}

// Writes a small JPEG for the review page; the page does without it on failure.
std::optional<std::filesystem::path> WriteReviewPicture(const cv::Mat& image, int maxSidePx,
                                                        const std::filesystem::path& path) {
  if (image.empty()) return std::nullopt;
  cv::Mat small = ReviewSized(image, maxSidePx);
  if (small.depth() != CV_8U) small.convertTo(small, CV_8U, small.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
  std::vector<uint8_t> bytes;
  try {
    if (!cv::imencode(".jpg", small, bytes, {cv::IMWRITE_JPEG_QUALITY, kReviewJpegQuality})) return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (!WriteFileBytes(bytes, path, true).ok()) return std::nullopt;
  return path;
}

// The detection's first half begun on a JPEG's reduced copy, read from its
// DCT blocks, while the sheet itself decodes: the detection then waits only
// for its fits at full resolution. Any failure leaves the detection to be
// done whole.
class EarlyPlan {
 public:
  EarlyPlan(const std::filesystem::path& scan, const RunOptions& options) {
    const LoadOptions load{.maxPixels = options.maxPixels, .reducedSidePx = options.detection.workingSidePx};
    const DetectionOptions detection = options.detection;
    try {
      plan_ = std::async(std::launch::async, [scan, load, detection]() -> std::shared_ptr<const DetectionPlan> {
        try {
          const std::optional<codec::EarlyCopy> copy = codec::DecodeJpegReduced(scan, load);
          return copy ? PlanDetection(copy->reduced, copy->sheetPx, detection) : nullptr;
        } catch (...) {
          return nullptr;
        }
      });
    } catch (const std::system_error&) {
      // No thread to spare: the detection is done whole later.
    }
  }

  // Waits for the plan and hands it over, once: its sheet model goes with the
  // detection it serves, before the crops need the memory. Null when there is
  // none, or it was taken.
  std::shared_ptr<const DetectionPlan> Take() {
    return plan_.valid() ? plan_.get() : nullptr;
  }

 private:
  std::future<std::shared_ptr<const DetectionPlan>> plan_;
};

// One page through the plug-in, in a host of its own.
class PageRun {
 public:
  PageRun(const ScanPage& page, int pageNumber, const std::filesystem::path& scan, const ScanTarget& target,
          const RunOptions& options, std::set<std::filesystem::path>* written, SaveJournal* journal,
          EarlyPlan* early)
      : early_(early),
        page_(page),
        pageNumber_(pageNumber),
        scan_(scan),
        target_(target),
        options_(options),
        written_(written),
        journal_(journal) {}

  // The page's photographs, alerts and the host's view of its documents
  // appended to `outcome`.
  // Returns the preview's failure, which comes after any photograph's.
  std::string Run(ScanOutcome* outcome) {
    OpenPage();
    host_.SetDetector(
        [this](const emulator::Document& target, bool largestOnly) { return AnswerDetection(target, largestOnly); });
    host_.SetSaver([this](const emulator::Document& target) { return SavePhoto(target); });
    host_.SetAltKeyDown(options_.altKeyDown);
    const HostError result = host_.RunEntry(options_.saveAndClose ? ENTRYPOINT3 : ENTRYPOINT);
    if (outcome->entryResult == 0) outcome->entryResult = result;
    CollectDocuments(outcome);
    DrawPictures(outcome);
    for (PhotoOutcome& photo : photos_) outcome->photos.push_back(std::move(photo));
    return previewError_;
  }

 private:
  void OpenPage() {
    std::string name = scan_.filename().string();
    if (pageNumber_ != 0) name += " (page " + std::to_string(pageNumber_) + ")";
    // The document shares the page's pixels: the page stays whole for the
    // check that the source ends as it was, and for the pictures.
    PhotoSaving saving{target_.folder, {options_.format, options_.jpegQuality, {}}, options_.saveAndClose};
    source_ = host_.OpenDocument(std::move(name), std::make_unique<PixelDocument>(page_, std::move(saving)));
  }

  emulator::DetectionAnswer AnswerDetection(const emulator::Document& target, bool largestOnly) {
    emulator::DetectionAnswer answer;
    PixelDocument* pixels = PixelsOf(target);
    if (pixels == nullptr) {
      answer.code = emulator::kErrNotAvailable;
      return answer;
    }
    const Detection detection = Detect(*pixels, largestOnly);
    pixels->SetSheetColour(detection.sheet);
    photos_.clear();
    for (size_t i = 0; i < detection.photos.size(); ++i) {
      PhotoOutcome photo;
      photo.page = pageNumber_;
      photo.corners = detection.photos[i];
      if (i < detection.confidence.size()) photo.confidence = detection.confidence[i];
      photos_.push_back(std::move(photo));
    }
    answer.values = QuadValues(detection.photos);
    return answer;
  }

  // The early plan holds only for the page's own pixels, as they were loaded.
  Detection Detect(const PixelDocument& pixels, bool largestOnly) {
    const cv::Mat& sheet = pixels.pixels();
    if (early_ != nullptr && sheet.data == page_.pixels.data && sheet.size() == page_.pixels.size())
      if (const std::shared_ptr<const DetectionPlan> plan = early_->Take();
          plan != nullptr && PlannedSheetSize(*plan) == sheet.size())
        return FinishDetection(sheet, *plan, largestOnly);
    const ReducedCopy* reduced = pixels.reduced().pixels.empty() ? nullptr : &pixels.reduced();
    return DetectPhotos(sheet, largestOnly, options_.detection, reduced);
  }

  // Picks the copy's file name and makes the one call into the writer.
  HostError SavePhoto(const emulator::Document& target) {
    const std::vector<DocumentID> copies = host_.DuplicatesOf(source_);
    const auto at = std::find(copies.begin(), copies.end(), target.id);
    PixelDocument* pixels = PixelsOf(target);
    if (at == copies.end() || pixels == nullptr) return emulator::kErrNotAvailable;
    const size_t index = size_t(at - copies.begin());
    PhotoOutcome& photo = PhotoAt(index);
    const std::filesystem::path path =
        target_.folder / PageFileName(target_.stem, pageNumber_, int(index) + 1, options_.format);
    if (written_->count(path.lexically_normal()) != 0) {
      photo.error = path.string() + ": already written by an earlier scan of this run (not overwritten)";
      return kErrFileExists;
    }
    const bool replace = options_.overwrite || (journal_ != nullptr && journal_->MayReplace(path));
    if (journal_ != nullptr) journal_->WillWrite(path);
    const WriteResult result = pixels->Save(path, replace);
    if (!result.ok()) {
      photo.error = result.error;
      return result.status == WriteStatus::kExists ? kErrFileExists : kErrWriteFailed;
    }
    if (journal_ != nullptr) journal_->Wrote(result.path, photo.confidence);
    written_->insert(path.lexically_normal());
    photo.written = result.path;
    return kNoError;
  }

  PhotoOutcome& PhotoAt(size_t index) {
    if (photos_.size() <= index) photos_.resize(index + 1);
    photos_[index].page = pageNumber_;
    return photos_[index];
  }

  // The host's view of the copies and the source once the plug-in is done.
  void CollectDocuments(ScanOutcome* outcome) {
    const std::vector<DocumentID> copies = host_.DuplicatesOf(source_);
    for (size_t i = 0; i < copies.size(); ++i) {
      const emulator::Document* copy = host_.FindDocument(copies[i]);
      PhotoOutcome& photo = PhotoAt(i);
      photo.document = copy->id;
      photo.documentName = copy->name;
      photo.open = copy->open;
      if (!copy->crops.empty()) photo.crop = copy->crops.back();
      if (const PixelDocument* pixels = PixelsOf(*copy)) photo.sizePx = pixels->size();
      if (options_.reviewFolder) {
        // Made small at once: the copies' crops are not kept whole.
        const PixelDocument* pixels = PixelsOf(*copy);
        thumbnails_.push_back(pixels != nullptr ? ReviewSized(pixels->Picture(), kReviewThumbnailSidePx) : cv::Mat());
      }
    }
    for (const emulator::Alert& alert : host_.Alerts())
      outcome->alerts.push_back({AlertText(alert.message), alert.code});
    const emulator::Document* sourceDocument = host_.FindDocument(source_);
    const PixelDocument* sourceContent = PixelsOf(*sourceDocument);
    const bool untouched = sourceDocument->history.empty() && sourceDocument->crops.empty() &&
                           sourceContent != nullptr && sourceContent->pixels().data == page_.pixels.data &&
                           sourceContent->pixels().size() == page_.pixels.size();
    const bool first = outcome->pages == 0;
    outcome->sourceOpen = (first || outcome->sourceOpen) && sourceDocument->open;
    outcome->sourceUntouched = (first || outcome->sourceUntouched) && untouched;
    ++outcome->pages;
    for (const std::string& problem : host_.Problems()) outcome->hostProblems.push_back(problem);
  }

  std::vector<PreviewPhoto> Outlines() const {
    std::vector<PreviewPhoto> drawn;
    for (const PhotoOutcome& photo : photos_) {
      PreviewPhoto p{photo.corners, photo.confidence, std::nullopt};
      if (photo.crop)
        p.crop = CropRectangle{photo.crop->top, photo.crop->left, photo.crop->bottom, photo.crop->right,
                               photo.crop->angleDegrees};
      drawn.push_back(p);
    }
    return drawn;
  }

  // The preview asked for and the review page's pictures.
  void DrawPictures(ScanOutcome* outcome) {
    if (!options_.previewFile && !options_.reviewFolder) return;
    const cv::Mat preview = DrawPreview(page_.pixels, Outlines());
    if (options_.previewFile) WritePreview(preview, outcome);
    if (!options_.reviewFolder) return;
    const std::filesystem::path base =
        *options_.reviewFolder / target_.relativeFolder / (target_.stem + PageSuffix(pageNumber_));
    if (auto path = WriteReviewPicture(preview, kReviewPreviewSidePx, base.string() + ".jpg"))
      outcome->reviewPreviews.push_back(*path);
    for (size_t i = 0; i < thumbnails_.size() && i < photos_.size(); ++i)
      photos_[i].thumbnail = WriteReviewPicture(thumbnails_[i], kReviewThumbnailSidePx,
                                                base.string() + "-" + std::to_string(i + 1) + ".jpg");
  }

  void WritePreview(const cv::Mat& preview, ScanOutcome* outcome) {
    const std::filesystem::path path = PreviewPath(*options_.previewFile, target_, pageNumber_);
    if (written_->count(path.lexically_normal()) != 0) {
      previewError_ = path.string() + ": already written by an earlier scan of this run";
      return;
    }
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const bool replace = options_.overwrite || (journal_ != nullptr && journal_->MayReplace(path));
    if (journal_ != nullptr) journal_->WillWrite(path);
    const WriteResult result = WriteImageFile(preview, path, ImageFormat::kPng, replace);
    if (!result.ok()) {
      previewError_ = result.error;
      return;
    }
    if (journal_ != nullptr) journal_->Wrote(result.path, std::nullopt);
    written_->insert(path.lexically_normal());
    if (!outcome->preview) outcome->preview = result.path;
  }

  EarlyPlan* early_;
  const ScanPage& page_;
  const int pageNumber_;
  const std::filesystem::path& scan_;
  const ScanTarget& target_;
  const RunOptions& options_;
  std::set<std::filesystem::path>* written_;
  SaveJournal* journal_;
  emulator::EmulatedHost host_;
  DocumentID source_ = 0;
  std::vector<PhotoOutcome> photos_;
  std::vector<cv::Mat> thumbnails_;  // the copies' pictures for the review page, already small
  std::string previewError_;
};

}  // namespace

std::vector<size_t> NumbersOnPages(const ScanOutcome& outcome) {
  std::vector<size_t> numbers;
  int page = -1;
  size_t n = 0;
  for (const PhotoOutcome& p : outcome.photos) {
    if (p.page != page) page = p.page, n = 0;
    numbers.push_back(++n);
  }
  return numbers;
}

std::string AlertText(const std::string& message) {
  const size_t equals = message.find('=');
  return equals == std::string::npos ? message : message.substr(equals + 1);
}

ScanOutcome RunScan(const std::filesystem::path& scan, const ScanTarget& target, const RunOptions& options,
                    std::set<std::filesystem::path>* written, SaveJournal* journal) {
  ScanOutcome outcome;
  outcome.scan = scan;
  // A JPEG's reduced copy comes from its DCT blocks beside the decode; the
  // loader makes one for every other format.
  const bool jpeg = codec::FormatOf(scan) == "JPEG";
  std::optional<EarlyPlan> early;
  if (jpeg) early.emplace(scan, options);
  LoadedScan loaded =
      LoadScan(scan, {.maxPixels = options.maxPixels, .reducedSidePx = jpeg ? 0 : options.detection.workingSidePx});
  if (!loaded.ok()) {
    outcome.error = loaded.error;
    return outcome;
  }
  const bool severalPages = loaded.pages.size() > 1;
  std::string previewError;
  for (size_t k = 0; k < loaded.pages.size(); ++k) {
    const std::string error =
        PageRun(loaded.pages[k], severalPages ? int(k) + 1 : 0, scan, target, options, written, journal,
                severalPages || !early ? nullptr : &*early)
            .Run(&outcome);
    if (previewError.empty()) previewError = error;
    // The page's pixels go as soon as its photographs are written.
    loaded.pages[k] = ScanPage();
  }
  for (const PhotoOutcome& photo : outcome.photos)
    if (!photo.error.empty() && outcome.error.empty()) outcome.error = photo.error;
  if (outcome.error.empty()) outcome.error = previewError;
  return outcome;
}

ScanOutcome RunScan(const std::filesystem::path& scan, const RunOptions& options,
                    std::set<std::filesystem::path>* written) {
  const ScanTarget target{options.outputFolder, {}, SanitiseStem(scan.stem().string())};
  return RunScan(scan, target, options, written, nullptr);
}

}  // namespace sheetsplit
