// The pixel side of the command-line host: what the emulated host does with real
// images when the plug-in asks it to detect photographs, to crop a document and
// to save it. Nothing here knows the plug-in or the emulator.
//
// Coordinates throughout are the host's document pixels with x to the right and
// y downwards, measured from the sheet's top-left corner: pixel (i, j) covers
// the square [i, i+1) x [j, j+1), so its centre lies at (i + 0.5, j + 0.5) and
// a photograph covering pixels 400 to 799 has its left edge at 400 and its
// right edge at 800.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace sheetsplit {

// ---- Loading

// No side of a picture may exceed this; checked on the file's header, before a
// single pixel is decoded.
constexpr int kMaxSidePx = 30000;

struct ImageHeader {
  std::string format;  // "PNG", "JPEG", "TIFF" or "BMP"
  int widthPx = 0;
  int heightPx = 0;
};

// Reads the dimensions from the header of an encoded image and checks that the
// data the header promises is all there. On failure, a one-line reason without
// the file's name.
std::optional<ImageHeader> ParseImageHeader(const std::vector<uint8_t>& bytes, std::string* reason);

struct LoadedImage {
  cv::Mat pixels;      // 8- or 16-bit, at the file's own depth, alpha kept
  std::string error;   // one line naming the file; empty on success
  bool ok() const { return error.empty(); }
};

// The first page of LoadScan, alone, for callers that want pixels only.
LoadedImage LoadImageFile(const std::filesystem::path& path, int maxSidePx = kMaxSidePx);

// A copy of the sheet made smaller, for the detection: `factor` reduced pixels
// per sheet pixel (below 1). The loader makes it while decoding, from blocks of
// whole sheet pixels, so the reduced copy covers the sheet's top-left
// (reduced size / factor) pixels and leaves out at most a block's remainder at
// the right and bottom.
struct ReducedCopy {
  cv::Mat pixels;  // 8-bit BGR, 1 or 3 channels as the sheet
  double factor = 1.0;
};

// What a scan's file says beyond its pixels, carried to every photograph made
// from it. A field the file does not have stays empty, and nothing is invented
// in its place when a photograph is written.
struct ImageMetadata {
  // Pixels per inch across and down.
  std::optional<cv::Vec2d> pixelsPerInch;
  // The colour profile, byte for byte.
  std::vector<uint8_t> iccProfile;
  // "Exif\0\0" and a TIFF structure, as a JPEG's APP1 segment holds it; a TIFF
  // scan's descriptive tags and EXIF directory are gathered into the same form.
  std::vector<uint8_t> exif;
  // The XMP packet, byte for byte.
  std::vector<uint8_t> xmp;
};

// One page of a scan: a sheet of its own.
struct ScanPage {
  // 8- or 16-bit; grey, grey and alpha, BGR or BGRA; turned upright when the
  // file says how it was turned.
  cv::Mat pixels;
  std::shared_ptr<const ImageMetadata> metadata;  // never null once loaded
  ReducedCopy reduced;                             // empty when the loader made none
};

struct LoadOptions {
  // No page may hold more pixels than this; checked on the header, before decoding.
  uint64_t maxPixels = 300'000'000;
  // The detection's working side (DetectionOptions::workingSidePx) that the
  // reduced copy is made for; 0 makes none.
  int reducedSidePx = 1000;
  // Nor may either side exceed this.
  int maxSidePx = kMaxSidePx;
};

struct LoadedScan {
  std::vector<ScanPage> pages;  // every page of the file, in order
  std::string error;            // one line naming the file; empty on success
  bool ok() const { return error.empty(); }
};

// Reads, checks and decodes every page of a scan. A file that decodes with any
// error or warning is damaged: the libraries' messages are folded into the one
// line of `error`, no page is returned and nothing is printed.
LoadedScan LoadScan(const std::filesystem::path& path, const LoadOptions& options = {});

// ---- The sheet's colour

// The sheet (paper or scanner lid) as the detection sees it: its typical colour
// in 8-bit BGR and the spread of its pixels around that colour, estimated from
// the image itself.
struct SheetColour {
  cv::Vec3d bgr{255, 255, 255};
  double noiseSigma = 2.0;  // per channel, 8-bit units
};

// Works on any depth and channel count; 16-bit values are scaled to 8 bits.
SheetColour EstimateSheetColour(const cv::Mat& image);

// The same colour as a fill value at the image's own depth and channel count.
cv::Scalar FillValueFor(const cv::Mat& image, const SheetColour& sheet);

// ---- Detection

// Four corners one after another along the outline, clockwise on screen,
// starting at the corner nearest the top-left of the sheet.
using Quad = std::array<cv::Point2d, 4>;

struct DetectionOptions {
  // Longest side of the reduced copy that the photographs are found on.
  int workingSidePx = 1000;
  // Pixels further than this many noise spreads from the sheet's local colour
  // count as photograph.
  double contrastSigmas = 5.0;
  // Regions smaller than this share of the sheet are dust, captions or noise.
  double minAreaFraction = 0.004;
  // Regions narrower than this share of the sheet's shorter side are dust,
  // hairs, captions or a lid shadow.
  double minSideFraction = 0.08;
  // Edges are fitted at full resolution within this many reduced-copy pixels
  // of the outline found on the reduced copy.
  double refineReachPx = 6;
  bool refine = true;
};

struct Detection {
  std::vector<Quad> photos;  // largest first when largestOnly
  // One score a photograph, parallel to `photos`, from 0 (a guess) to 1 (every
  // side backed by a clear straight edge and a true rectangle).
  std::vector<double> confidence;
  SheetColour sheet;
};

// Below this score a photograph's outline is named in the run's output for a
// person to check.
constexpr double kWeakOutlineConfidence = 0.5;

// `reduced`, when given and not empty, is the sheet already made smaller; the
// detection then does not read the whole sheet to make its own. It is used
// only when it is the copy the detection would make itself (see WorkingBlock),
// so the result never depends on who made the copy.
Detection DetectPhotos(const cv::Mat& image, bool largestOnly, const DetectionOptions& options = {},
                       const ReducedCopy* reduced = nullptr);

// The side of the squares a sheet of this size is averaged over for the
// detection's working copy: the smallest whole number that brings the longest
// side within options.workingSidePx.
int WorkingBlock(cv::Size sheetPx, const DetectionOptions& options = {});

// The detection in two halves, so that the first can run on a reduced copy
// while the sheet itself is still being decoded: everything found on the
// reduced copy (the sheet's colour, the regions, their rough outlines), then
// each side fitted on the sheet. DetectPhotos is the two one after the other.
struct DetectionPlan;
std::shared_ptr<const DetectionPlan> PlanDetection(const ReducedCopy& reduced, cv::Size sheetPx,
                                                   const DetectionOptions& options = {});
// The sheet the plan was made for: FinishDetection takes no other.
cv::Size PlannedSheetSize(const DetectionPlan& plan);
Detection FinishDetection(const cv::Mat& image, const DetectionPlan& plan, bool largestOnly);

// The eight values per photograph that the detection event answers with.
std::vector<double> QuadValues(const std::vector<Quad>& photos);

// ---- The crop

// The host's crop event: the rectangle [left, right) x [top, bottom) turned
// about its own centre by angleDegrees, counter-clockwise on screen when
// positive, is cut out and resampled level.
struct CropRectangle {
  double top = 0, left = 0, bottom = 0, right = 0, angleDegrees = 0;
};

// Returns a new image of round(right - left) x round(bottom - top) pixels,
// sampled once from the source with bicubic interpolation; a rectangle given
// upside down or mirrored is normalised first. Pixels that fall outside the
// source take `fill`. An empty rectangle or one over kMaxSidePx a side gives an
// empty image.
cv::Mat CropTurned(const cv::Mat& source, const CropRectangle& crop, const cv::Scalar& fill);

// The size CropTurned gives for the rectangle, or nothing where it gives an
// empty image: known before the pixels are made.
std::optional<cv::Size> CropSize(const CropRectangle& crop);

// The four corners of the turned rectangle in sheet pixels, clockwise on screen
// from the rectangle's own top-left.
Quad TurnedCorners(const CropRectangle& crop);

// ---- Saving

enum class ImageFormat { kPng, kJpeg, kTiff };
std::optional<ImageFormat> ParseImageFormat(std::string_view name);
const char* FileExtension(ImageFormat format);

enum class WriteStatus { kWritten, kExists, kCannotWrite, kCannotEncode };

struct WriteResult {
  WriteStatus status = WriteStatus::kCannotWrite;
  std::filesystem::path path;  // the file meant, written or not
  std::string error;           // one line naming the file; empty when written
  bool ok() const { return status == WriteStatus::kWritten; }
};

// A scan's name made safe as the start of a file name: no separators, no
// leading dot, never "." or "..", never empty.
std::string SanitiseStem(std::string_view stem);

// "<stem>-NN.<ext>" with the number two digits wide or wider.
std::string PhotoFileName(std::string_view stem, int number, ImageFormat format);

// How a photograph is written. Without metadata the file holds the pixels
// alone.
struct SaveSettings {
  ImageFormat format = ImageFormat::kPng;
  int jpegQuality = 95;
  std::shared_ptr<const ImageMetadata> metadata;
  // JPEG holds no alpha: a photograph with alpha is flattened onto this colour
  // (the sheet's, at the image's depth scaled to 8 bits).
  cv::Scalar jpegBackground{255, 255, 255, 255};
};

// Encodes the image into a temporary file in the same folder, flushes it to
// the disk and moves it into place, then flushes the folder. An existing file
// is kept and reported as kExists unless overwrite is set. Nothing but the
// finished file is left behind on any path. The temporary file is named
// ".<file name>.part-<process id>-<n>".
WriteResult WriteImageFile(const cv::Mat& image, const std::filesystem::path& path, const SaveSettings& settings,
                           bool overwrite);
WriteResult WriteImageFile(const cv::Mat& image, const std::filesystem::path& path, ImageFormat format,
                           bool overwrite);

// A photograph encoded in the background, from the moment it is cropped, into
// an unnamed file of the folder it is meant for. Finish() waits for it and
// gives the file its name, with the same checks and the same result as
// WriteImageFile; the bytes are the same as WriteImageFile writes. A save into
// another folder, or a system without unnamed files, encodes at Finish().
// Destroying an unfinished one waits for its encoding and leaves nothing.
//
// Made from `make`, in the constructor, the photograph's pixels exist only
// until they are encoded (and again at Finish() when it must encode): the
// constructor waits until the photographs being encoded across the process
// hold less than kEncodingBudgetBytes with this one, or none is.
class BackgroundSave {
 public:
  BackgroundSave(cv::Mat image, SaveSettings settings, std::filesystem::path folder);
  BackgroundSave(std::function<cv::Mat()> make, size_t bytes, SaveSettings settings, std::filesystem::path folder);
  ~BackgroundSave();
  BackgroundSave(const BackgroundSave&) = delete;
  BackgroundSave& operator=(const BackgroundSave&) = delete;
  WriteResult Finish(const std::filesystem::path& path, bool overwrite);

 private:
  struct Job;
  std::unique_ptr<Job> job_;
};

// Photographs' pixels being encoded in the background at one time: two 6 x 4
// inch prints at 600 dpi. More at once buys little once the encoders are busy
// and costs the memory of whole photographs.
constexpr size_t kEncodingBudgetBytes = 48u << 20;

// The same for bytes already encoded (the generator's truth, a report).
WriteResult WriteFileBytes(const std::vector<uint8_t>& bytes, const std::filesystem::path& path, bool overwrite);

// WriteImageFile into `folder` under PhotoFileName(SanitiseStem(scanStem), ...).
WriteResult WritePhoto(const cv::Mat& image, const std::filesystem::path& folder, std::string_view scanStem,
                       int number, ImageFormat format, bool overwrite);

// ---- Preview

struct PreviewPhoto {
  Quad outline;
  std::optional<double> confidence;   // the detection's score, when it gave one
  std::optional<CropRectangle> crop;  // what the plug-in sent, when it did
};

// The scan reduced to at most maxSidePx a side, in 8-bit colour, with each
// outline in green, each crop rectangle in red and the photographs' numbers.
cv::Mat DrawPreview(const cv::Mat& sheet, const std::vector<PreviewPhoto>& photos, int maxSidePx = 1200);

// ---- Generator

struct GeneratedPhoto {
  cv::Point2d centre;     // sheet pixels
  cv::Size2d sizePx;      // as it lies, levelled: width along its bottom edge
  double angleDegrees;    // counter-clockwise on screen, within -44 .. 44
  int quarterTurns;       // content turned this many quarters counter-clockwise
  bool whiteBorder;
  Quad corners;           // clockwise on screen from its top-left as it lies
  cv::Mat content;        // 8-bit BGR, as the photograph looks levelled where it lies
};

struct GeneratorOptions {
  uint64_t seed = 1;
  int widthPx = 1200;
  int heightPx = 1700;
  int photoCount = 5;
  bool lidShadow = false;       // a dark strip along one edge of the sheet
  bool darkSheet = false;       // a black lid behind the photographs instead of paper
  int whiteBorders = 2;         // how many photographs carry a white border
  int jpegQuality = 90;         // the final round trip; 0 skips it
  double photoScale = 1.0;      // photograph sizes relative to a 1200 x 1700 sheet
};

struct GeneratedSheet {
  cv::Mat image;  // 8-bit BGR
  std::vector<GeneratedPhoto> photos;
};

// Deterministic from the options, the seed included.
GeneratedSheet GenerateSheet(const GeneratorOptions& options);

// Centres, sizes, angles and corners as JSON text.
std::string TruthJson(const GeneratedSheet& sheet, const GeneratorOptions& options);

}  // namespace sheetsplit
