// The image libraries behind loading and saving: libvips decodes, libpng,
// libjpeg and a TIFF writer of our own encode, libexif rewrites EXIF. Nothing
// outside tools/sheetsplit's loading and saving includes this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit::codec {

using Bytes = std::vector<uint8_t>;

// Starts libvips once per process, on first use: a worker forked before its
// first load starts its threads itself. Returns false when libvips cannot run.
bool StartImageLibraries();

// While one lives, what the image libraries say on this thread is kept here
// instead of reaching stderr. The text is one line: messages joined by "; ".
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;
  // Everything said so far, libvips' error buffer included, cleared as read.
  std::string Take();

 private:
  MessageCapture* outer_;
};

// ---- Decoding

// The side of the blocks the reduced copy averages: the detection's own
// working block for a working side of `sidePx`, so that the detection takes
// the copy as it is; 1 makes no reduced copy.
int ReductionBlock(int widthPx, int heightPx, int sidePx);

// Adds sheet rows [top, bottom) to the reduced copy (8-bit, no alpha), whole
// blocks only: `top` is a multiple of `block`.
void ReduceStrip(const cv::Mat& sheet, int top, int bottom, int block, cv::Mat* reduced);

enum class DecodeResult { kDecoded, kDamaged, kOverLimit, kNotHandled };

// The reasons a page is refused from its header, "<which>W x H pixels ...".
std::string OverSides(const std::string& which, uint64_t width, uint64_t height, int maxSidePx);
std::string OverBudget(const std::string& which, uint64_t width, uint64_t height, uint64_t maxPixels);

// Decodes a JPEG scan with its metadata and reduced copy into `page`. A
// colour space other than grey, YCbCr or RGB is kNotHandled, for libvips; a
// damaged file leaves libjpeg's words in `messages`; a frame over the
// options' limits is kOverLimit with its size, checked before decoding.
DecodeResult DecodeJpeg(const std::filesystem::path& path, const LoadOptions& options, ScanPage* page,
                      std::string* messages, cv::Size* overLimit);

// Decodes every page of a TIFF scan as DecodeJpeg does, each page's
// orientation beside it, still to be applied. A page laid out otherwise than
// scanners write (tiles, planes, a palette, CMYK, floating point, ...) makes
// the whole file kNotHandled, for libvips; `overLimit` is the reason a page
// is refused from its header.
DecodeResult DecodeTiff(const std::filesystem::path& path, const LoadOptions& options, std::vector<ScanPage>* pages,
                        std::vector<int>* orientations, std::string* messages, std::string* overLimit);

// The orientation an EXIF block gives (1 to 8), 1 when it gives none.
int ExifOrientation(const Bytes& exif);

// Pixels turned the way an orientation of 1 to 8 says they must be turned to
// stand upright.
cv::Mat Upright(const cv::Mat& pixels, int orientation);

// Whether a reduced copy of whole blocks, turned upright with its sheet, still
// has its blocks where the detection expects them, from the turned sheet's
// top-left: not when the turn brings the part left over beyond the last
// whole block to the left or the top.
bool BlocksStayAnchored(int orientation, cv::Size sheetPx, int block);

// "JPEG", "PNG", "TIFF", "BMP" or "WebP" as the file's first bytes say; empty
// for anything else or a file that cannot be read.
std::string FormatOf(const std::filesystem::path& path);

// A JPEG scan's reduced copy for the detection, and the size of the sheet it
// stands for, both upright.
struct EarlyCopy {
  ReducedCopy reduced;
  cv::Size sheetPx;
};

// The reduced copy DecodeJpeg would make (blocks of ReductionBlock for
// options.reducedSidePx), taken from the file's DCT blocks without decoding
// the sheet: libjpeg scales by 1/2, 1/4 or 1/8 for a fraction of a whole
// decode, so the detection can start while the sheet itself is decoded.
// Nothing when the file is not a JPEG this decoder reads whole, is over the
// limits, or needs no reduction; the sheet's own decode reports why.
std::optional<EarlyCopy> DecodeJpegReduced(const std::filesystem::path& path, const LoadOptions& options);

// ---- Reading what a file says beside its pixels

// A PNG's pHYs chunk in pixels per inch, when it has one in metres.
std::optional<cv::Vec2d> PngPixelsPerInch(const std::filesystem::path& path);

// The resolution an EXIF block gives, in pixels per inch.
std::optional<cv::Vec2d> ExifPixelsPerInch(const Bytes& exif);

// The descriptive tags of a TIFF page's directory (description, make, model,
// software, date, artist, copyright) and its EXIF directory, as an EXIF block
// ("Exif\0\0" and a TIFF structure). Empty when the page has none of them.
Bytes TiffPageExif(const std::filesystem::path& path, int page);

// ---- Writing it into a photograph

// The scan's EXIF block made true of one photograph: orientation 1 (the loader
// has turned the pixels upright), the photograph's own pixel dimensions, the
// scan's resolution, and no thumbnail (it would show the whole sheet).
// Empty when `exif` is empty or cannot be read.
Bytes ExifForPhoto(const Bytes& exif, int widthPx, int heightPx, const std::optional<cv::Vec2d>& pixelsPerInch);

// One entry of a TIFF directory, its value in little-endian byte order.
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, ...
  uint32_t count = 0;
  Bytes value;
};

struct TiffExifTags {
  std::vector<TiffEntry> primary;  // descriptive tags for the image's own directory
  std::vector<TiffEntry> exif;     // the EXIF directory
};

// The entries of an EXIF block that a TIFF carries in its own directories.
TiffExifTags TiffTagsFromExif(const Bytes& exif);

// ---- Encoders: each writes one complete file to `fd` and reports why not.

// zlib's fastest level, the Up filter and run-length matching: of the levels,
// filters and strategies measured (`sheetsplit_bench --png-settings`), the
// fastest on both the benchmark's sheet and real scans, and within about a
// tenth of the smallest files that level 6 with every filter makes.
constexpr int kPngLevel = 1;
constexpr int kPngFilters = 0x20;  // PNG_FILTER_UP
constexpr int kPngStrategy = 3;    // Z_RLE

struct EncodeSettings {
  ImageFormat format = ImageFormat::kPng;
  int jpegQuality = 95;
  const ImageMetadata* metadata = nullptr;  // none: the pixels alone
  cv::Scalar jpegBackground{255, 255, 255, 255};  // alpha is flattened onto this for JPEG
  // zlib's level and libpng's filters (PNG_FILTER_* bits); the benchmark
  // measures others against these.
  int pngLevel = kPngLevel;
  int pngFilters = kPngFilters;
  int pngStrategy = kPngStrategy;
};

bool EncodePng(const cv::Mat& image, const EncodeSettings& settings, int fd, std::string* why);
bool EncodeJpeg(const cv::Mat& image, const EncodeSettings& settings, int fd, std::string* why);
bool EncodeTiff(const cv::Mat& image, const EncodeSettings& settings, int fd, std::string* why);

}  // namespace sheetsplit::codec
