#include <algorithm>

#include <nlohmann/json.hpp>

#include "shell/entry.h"
#include "tools/sheetsplit/host_side.h"

namespace sheetsplit {
namespace {

PixelDocument* PixelsOf(const emulator::Document& document) {
  return dynamic_cast<PixelDocument*>(document.content.get());
}

std::filesystem::path PreviewPath(const std::filesystem::path& asked, const std::filesystem::path& scan) {
  std::error_code ec;
  if (std::filesystem::is_directory(asked, ec)) return asked / (SanitiseStem(scan.stem().string()) + "-preview.png");
  return asked;
}

}  // namespace

std::string AlertText(const std::string& message) {
  const size_t equals = message.find('=');
  return equals == std::string::npos ? message : message.substr(equals + 1);
}

ScanOutcome RunScan(const std::filesystem::path& scan, const RunOptions& options,
                    std::set<std::filesystem::path>* written) {
  ScanOutcome outcome;
  outcome.scan = scan;
  LoadedScan loaded = LoadScan(scan, {.maxPixels = options.maxPixels});
  if (!loaded.ok()) {
    outcome.error = loaded.error;
    return outcome;
  }
  const cv::Mat sourcePixels = loaded.pages.front().pixels;  // shares, for the check afterwards
  const std::string stem = scan.stem().string();

  emulator::EmulatedHost host;
  const DocumentID source = host.OpenDocument(
      scan.filename().string(),
      std::make_unique<PixelDocument>(
          std::move(loaded.pages.front()),
          PhotoSaving{options.outputFolder, {options.format, options.jpegQuality, {}}, options.saveAndClose}));
  loaded.pages.clear();

  host.SetDetector([&](const emulator::Document& target, bool largestOnly) {
    emulator::DetectionAnswer answer;
    PixelDocument* pixels = PixelsOf(target);
    if (pixels == nullptr) {
      answer.code = emulator::kErrNotAvailable;
      return answer;
    }
    const Detection detection = DetectPhotos(pixels->pixels(), largestOnly, options.detection, &pixels->reduced());
    pixels->SetSheetColour(detection.sheet);
    outcome.photos.clear();
    for (size_t i = 0; i < detection.photos.size(); ++i) {
      PhotoOutcome photo;
      photo.corners = detection.photos[i];
      if (i < detection.confidence.size()) photo.confidence = detection.confidence[i];
      outcome.photos.push_back(std::move(photo));
    }
    answer.values = QuadValues(detection.photos);
    return answer;
  });

  host.SetSaver([&](const emulator::Document& target) -> HostError {
    const std::vector<DocumentID> copies = host.DuplicatesOf(source);
    const auto at = std::find(copies.begin(), copies.end(), target.id);
    PixelDocument* pixels = PixelsOf(target);
    if (at == copies.end() || pixels == nullptr) return emulator::kErrNotAvailable;
    const size_t index = size_t(at - copies.begin());
    if (outcome.photos.size() <= index) outcome.photos.resize(index + 1);
    PhotoOutcome& photo = outcome.photos[index];
    const std::filesystem::path path =
        options.outputFolder / PhotoFileName(SanitiseStem(stem), int(index) + 1, options.format);
    if (written->count(path.lexically_normal()) != 0) {
      photo.error = path.string() + ": already written by an earlier scan of this run (not overwritten)";
      return kErrFileExists;
    }
    const WriteResult result = pixels->Save(path, options.overwrite);
    if (!result.ok()) {
      photo.error = result.error;
      return result.status == WriteStatus::kExists ? kErrFileExists : kErrWriteFailed;
    }
    written->insert(path.lexically_normal());
    photo.written = result.path;
    return kNoError;
  });

  host.SetAltKeyDown(options.altKeyDown);
  outcome.entryResult = host.RunEntry(options.saveAndClose ? ENTRYPOINT3 : ENTRYPOINT);

  for (const emulator::Alert& alert : host.Alerts()) outcome.alerts.push_back({AlertText(alert.message), alert.code});
  const std::vector<DocumentID> copies = host.DuplicatesOf(source);
  if (outcome.photos.size() < copies.size()) outcome.photos.resize(copies.size());
  for (size_t i = 0; i < copies.size(); ++i) {
    const emulator::Document* copy = host.FindDocument(copies[i]);
    PhotoOutcome& photo = outcome.photos[i];
    photo.document = copy->id;
    photo.documentName = copy->name;
    photo.open = copy->open;
    if (!copy->crops.empty()) photo.crop = copy->crops.back();
    if (const PixelDocument* pixels = PixelsOf(*copy)) photo.sizePx = pixels->pixels().size();
  }
  const emulator::Document* sourceDocument = host.FindDocument(source);
  outcome.sourceOpen = sourceDocument->open;
  const PixelDocument* sourceContent = PixelsOf(*sourceDocument);
  outcome.sourceUntouched = sourceDocument->history.empty() && sourceDocument->crops.empty() &&
                            sourceContent != nullptr && sourceContent->pixels().data == sourcePixels.data &&
                            sourceContent->pixels().size() == sourcePixels.size();
  outcome.hostProblems = host.Problems();

  for (const PhotoOutcome& photo : outcome.photos)
    if (!photo.error.empty() && outcome.error.empty()) outcome.error = photo.error;

  if (options.previewFile) {
    std::vector<PreviewPhoto> drawn;
    for (const PhotoOutcome& photo : outcome.photos) {
      PreviewPhoto p{photo.corners, photo.confidence, std::nullopt};
      if (photo.crop) p.crop = CropRectangle{photo.crop->top, photo.crop->left, photo.crop->bottom, photo.crop->right,
                                             photo.crop->angleDegrees};
      drawn.push_back(p);
    }
    const std::filesystem::path path = PreviewPath(*options.previewFile, scan);
    if (written->count(path.lexically_normal()) != 0) {
      if (outcome.error.empty()) outcome.error = path.string() + ": already written by an earlier scan of this run";
    } else {
      const WriteResult result = WriteImageFile(DrawPreview(sourcePixels, drawn), path, ImageFormat::kPng, options.overwrite);
      if (result.ok()) {
        written->insert(path.lexically_normal());
        outcome.preview = result.path;
      } else if (outcome.error.empty()) {
        outcome.error = result.error;
      }
    }
  }
  return outcome;
}

std::string ReportJson(const std::vector<ScanOutcome>& outcomes) {
  nlohmann::json scans = nlohmann::json::array();
  for (const ScanOutcome& o : outcomes) {
    nlohmann::json photos = nlohmann::json::array();
    for (size_t i = 0; i < o.photos.size(); ++i) {
      const PhotoOutcome& p = o.photos[i];
      nlohmann::json corners = nlohmann::json::array();
      for (const cv::Point2d& c : p.corners) corners.push_back({c.x, c.y});
      nlohmann::json photo = {{"number", i + 1}, {"corners", corners}};
      if (p.crop)
        photo["crop"] = {{"top", p.crop->top},       {"left", p.crop->left},   {"bottom", p.crop->bottom},
                         {"right", p.crop->right},   {"angle", p.crop->angleDegrees}};
      else
        photo["crop"] = nullptr;
      photo["size"] = {p.sizePx.width, p.sizePx.height};
      photo["document"] = {{"id", p.document}, {"name", p.documentName}, {"open", p.open}};
      photo["file"] = p.written ? nlohmann::json(p.written->string()) : nlohmann::json(nullptr);
      if (!p.error.empty()) photo["error"] = p.error;
      photos.push_back(photo);
    }
    nlohmann::json alerts = nlohmann::json::array();
    for (const HostAlert& a : o.alerts) alerts.push_back({{"message", a.text}, {"code", a.code}});
    nlohmann::json scan = {{"scan", o.scan.string()},
                           {"status", o.ok() ? "done" : "failed"},
                           {"photos", photos},
                           {"alerts", alerts},
                           {"source_open", o.sourceOpen}};
    if (!o.error.empty()) scan["error"] = o.error;
    scan["preview"] = o.preview ? nlohmann::json(o.preview->string()) : nlohmann::json(nullptr);
    scans.push_back(scan);
  }
  return nlohmann::json{{"scans", scans}}.dump(2);
}

}  // namespace sheetsplit
