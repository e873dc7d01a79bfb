// Loading a scan: what the file is and claims, checked before any library
// reads it; JPEG and TIFF as scanners write them decoded by their own
// libraries (jpeg_decoder.cpp, tiff_decoder.cpp), everything else by libvips,
// every page strip by strip straight into the sheet's own pixels, the reduced
// copy made from each strip as it arrives, and the libraries' messages held
// back for the file's one line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include <vips/vips.h>
#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/codec.h"

namespace sheetsplit {
namespace codec {
namespace {

thread_local MessageCapture* tCapture = nullptr;
thread_local std::string tMessages;

void AddMessage(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // libvips repeats a decoder's failure once a strip it could not make.
  if (text.empty() || tCapture == nullptr || text.starts_with("error in tile")) return;
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  if (tMessages.find(line) != std::string::npos) return;
  if (!tMessages.empty()) tMessages += "; ";
  tMessages += line;
}

// Every message of libvips and of the libraries it wraps arrives here; none
// is printed, whoever asked for the work.
void HoldMessage(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* message, gpointer /*data*/) {
  if (message != nullptr) AddMessage(message);
}

}  // namespace

bool StartImageLibraries() {
  static bool started = false;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GModule"})
      g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                        HoldMessage, nullptr);
    started = VIPS_INIT("sheetsplit") == 0;
    // A run reads each file once: a cache would only hold decoded sheets.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_error_clear();
  });
  return started;
}

MessageCapture::MessageCapture() : outer_(tCapture) {
  if (outer_ == nullptr) tMessages.clear();
  tCapture = this;
}

MessageCapture::~MessageCapture() {
  tCapture = outer_;
  if (outer_ == nullptr) tMessages.clear();
}

std::string MessageCapture::Take() {
  if (char* buffer = vips_error_buffer_copy()) {
    // Each vips error line reads "domain: text"; the text is what says why.
    std::string_view all(buffer);
    while (!all.empty()) {
      const size_t end = all.find('\n');
      std::string_view line = all.substr(0, end);
      AddMessage(line);
      if (end == std::string_view::npos) break;
      all.remove_prefix(end + 1);
    }
    g_free(buffer);
  }
  std::string taken;
  taken.swap(tMessages);
  return taken;
}

std::string OverSides(const std::string& which, uint64_t width, uint64_t height, int maxSidePx) {
  return which + std::to_string(width) + " x " + std::to_string(height) + " pixels is over the limit of " +
         std::to_string(maxSidePx) + " pixels a side";
}

std::string OverBudget(const std::string& which, uint64_t width, uint64_t height, uint64_t maxPixels) {
  return which + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
         std::to_string(width * height) + ") is over the limit of " + std::to_string(maxPixels) + " pixels";
}

int ReductionBlock(int widthPx, int heightPx, int sidePx) {
  if (sidePx <= 0) return 1;
  return WorkingBlock(cv::Size(widthPx, heightPx), {.workingSidePx = sidePx});
}

void ReduceStrip(const cv::Mat& sheet, int top, int bottom, int block, cv::Mat* reduced) {
  const int blockRows = (bottom - top) / block;
  if (blockRows <= 0 || reduced->cols <= 0) return;
  const cv::Mat strip = sheet(cv::Rect(0, top, reduced->cols * block, blockRows * block));
  // Whole blocks: INTER_AREA takes each block's mean.
  cv::Mat small;
  cv::resize(strip, small, cv::Size(reduced->cols, blockRows), 0, 0, cv::INTER_AREA);
  if (small.depth() == CV_16U) small.convertTo(small, CV_8U, 1.0 / 257.0);
  if (small.channels() == 4) cv::cvtColor(small, small, cv::COLOR_BGRA2BGR);
  if (small.channels() == 2) cv::extractChannel(small, small, 0);
  small.copyTo(reduced->rowRange(top / block, top / block + blockRows));
}

bool BlocksStayAnchored(int orientation, cv::Size sheetPx, int block) {
  const bool reversesX = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
  const bool reversesY = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
  return (!reversesX || sheetPx.width % block == 0) && (!reversesY || sheetPx.height % block == 0);
}

cv::Mat Upright(const cv::Mat& pixels, int orientation) {
  cv::Mat turned;
  switch (orientation) {
    case 2: cv::flip(pixels, turned, 1); break;
    case 3: cv::rotate(pixels, turned, cv::ROTATE_180); break;
    case 4: cv::flip(pixels, turned, 0); break;
    case 5: cv::transpose(pixels, turned); break;
    case 6: cv::rotate(pixels, turned, cv::ROTATE_90_CLOCKWISE); break;
    case 7: cv::transpose(pixels, turned), cv::flip(turned, turned, -1); break;
    case 8: cv::rotate(pixels, turned, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: return pixels;
  }
  return turned;
}

}  // namespace codec

namespace {

using codec::Bytes;

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using OwnedImage = std::unique_ptr<VipsImage, Unref>;
struct UnrefRegion {
  void operator()(VipsRegion* region) const { g_object_unref(region); }
};

std::string Failure(const std::filesystem::path& path, const std::string& why) { return path.string() + ": " + why; }

// A file whose data stops early is called truncated, any other fault damaged;
// the libraries' own words follow in brackets.
std::string Damaged(const std::string& format, const std::string& messages) {
  std::string lower = messages;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const bool cutShort = lower.find("not enough data") != std::string::npos ||
                        lower.find("premature end") != std::string::npos ||
                        lower.find("truncat") != std::string::npos || lower.find("unexpected end") != std::string::npos ||
                        lower.find("end of file") != std::string::npos || lower.find("seek") != std::string::npos ||
                        lower.find("can not read") != std::string::npos ||
                        lower.find("cut short") != std::string::npos;
  return (cutShort ? "truncated " : "damaged ") + format +
         (messages.empty() ? std::string(" (cannot be decoded)") : " (" + messages + ")");
}

// The file as the loader sees it before any library does: there, a file, not
// empty, readable by us.
std::string CheckReadable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return "no such file";
  if (std::filesystem::is_directory(status)) return "is a folder, not an image";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
  char first = 0;
  const ssize_t got = ::read(fd, &first, 1);
  const int readErrno = errno;
  ::close(fd);
  if (got < 0) return std::string("cannot be read (") + std::strerror(readErrno) + ")";
  if (got == 0) return "empty file";
  return {};
}

// The file's first bytes: what format it claims to be, and for PNG and JPEG
// the size it claims, read before any library looks at it.
struct FirstBytes {
  std::string format;  // empty when none we read
  std::optional<std::pair<uint32_t, uint32_t>> sizePx;
};

FirstBytes Sniff(const std::filesystem::path& path) {
  Bytes b(64 * 1024);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::read(fd, b.data(), b.size());
  ::close(fd);
  b.resize(got > 0 ? size_t(got) : 0);
  auto starts = [&](std::initializer_list<uint8_t> prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
  };
  auto big16 = [&](size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; };
  auto big32 = [&](size_t at) { return big16(at) << 16 | big16(at + 2); };
  FirstBytes first;
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    first.format = "PNG";
    if (b.size() >= 24) first.sizePx = std::pair{big32(16), big32(20)};
  } else if (starts({0xFF, 0xD8, 0xFF})) {
    first.format = "JPEG";
    for (size_t at = 2; at + 9 < b.size() && b[at] == 0xFF;) {
      const uint8_t marker = b[at + 1];
      if (marker == 0xDA || marker == 0xD9) break;
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        first.sizePx = std::pair{big16(at + 7), big16(at + 5)};
        break;
      }
      at += 2 + big16(at + 2);
    }
  } else if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) {
    first.format = "TIFF";
  } else if (starts({'B', 'M'})) {
    first.format = "BMP";
  } else if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(&b[8], "WEBP", 4) == 0) {
    first.format = "WebP";
  }
  return first;
}

// The format's own loader, named by the file's first bytes rather than found
// by libvips, so that a file too damaged to be recognised still says why.
VipsImage* OpenPage(const std::filesystem::path& path, const std::string& format, int page, int pageCount) {
  // Sequential access lets the decoder run once from top to bottom; failing
  // on warnings makes missing or corrupt data an error rather than grey.
  VipsImage* image = nullptr;
  const char* file = path.c_str();
  const auto access = VIPS_ACCESS_SEQUENTIAL;
  const auto failOn = VIPS_FAIL_ON_WARNING;
  int result = -1;
  if (format == "JPEG") result = vips_jpegload(file, &image, "access", access, "fail_on", failOn, nullptr);
  else if (format == "PNG") result = vips_pngload(file, &image, "access", access, "fail_on", failOn, nullptr);
  else if (format == "WebP") result = vips_webpload(file, &image, "access", access, "fail_on", failOn, nullptr);
  else if (format == "BMP") result = vips_magickload(file, &image, "access", access, "fail_on", failOn, nullptr);
  else if (format == "TIFF" && pageCount > 1)
    result = vips_tiffload(file, &image, "access", access, "fail_on", failOn, "page", page, nullptr);
  else if (format == "TIFF") result = vips_tiffload(file, &image, "access", access, "fail_on", failOn, nullptr);
  return result == 0 ? image : nullptr;
}

// Colour spaces other than grey and RGB, and depths other than 8 and 16 bits,
// become the nearest of those as the pixels are read.
VipsImage* AsGreyOrRgb(VipsImage* in) {
  VipsImage* current = in;
  g_object_ref(current);
  const VipsInterpretation space = vips_image_get_interpretation(current);
  const bool grey = space == VIPS_INTERPRETATION_B_W || space == VIPS_INTERPRETATION_GREY16;
  const bool rgb = space == VIPS_INTERPRETATION_sRGB || space == VIPS_INTERPRETATION_RGB16 ||
                   space == VIPS_INTERPRETATION_RGB || space == VIPS_INTERPRETATION_MULTIBAND;
  if ((!grey && !rgb) || current->Bands > 4) {
    VipsImage* converted = nullptr;
    const VipsInterpretation target =
        current->BandFmt == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    if (vips_colourspace(current, &converted, target, nullptr) != 0) {
      g_object_unref(current);
      return nullptr;
    }
    g_object_unref(current);
    current = converted;
  }
  if (current->BandFmt != VIPS_FORMAT_UCHAR && current->BandFmt != VIPS_FORMAT_USHORT) {
    VipsImage* cast = nullptr;
    if (vips_cast(current, &cast, VIPS_FORMAT_USHORT, nullptr) != 0) {
      g_object_unref(current);
      return nullptr;
    }
    g_object_unref(current);
    current = cast;
  }
  return current;
}

// Reads the page from top to bottom into a sheet of our own, turning RGB into
// OpenCV's BGR on the way; the reduced copy grows by one strip at a time.
bool DecodeInto(VipsImage* image, int reducedSidePx, ScanPage* page) {
  const int width = image->Xsize, height = image->Ysize, bands = image->Bands;
  const int depth = image->BandFmt == VIPS_FORMAT_USHORT ? CV_16U : CV_8U;
  cv::Mat sheet(height, width, CV_MAKETYPE(depth, bands));
  const int block = codec::ReductionBlock(width, height, reducedSidePx);
  cv::Mat reduced;
  if (block > 1) reduced.create(height / block, width / block, bands >= 3 ? CV_8UC3 : CV_8UC1);

  std::unique_ptr<VipsRegion, UnrefRegion> region(vips_region_new(image));
  const int stripRows = std::max(1, 64 / block) * block;
  for (int top = 0; top < height; top += stripRows) {
    const VipsRect want{0, top, width, std::min(stripRows, height - top)};
    if (vips_region_prepare(region.get(), &want) != 0) return false;
    const cv::Mat decoded(want.height, width, sheet.type(), VIPS_REGION_ADDR(region.get(), 0, top),
                          size_t(VIPS_REGION_LSKIP(region.get())));
    cv::Mat rows = sheet.rowRange(top, top + want.height);
    if (bands == 3) cv::cvtColor(decoded, rows, cv::COLOR_RGB2BGR);
    else if (bands == 4) cv::cvtColor(decoded, rows, cv::COLOR_RGBA2BGRA);
    else decoded.copyTo(rows);
    if (block > 1) codec::ReduceStrip(sheet, top, top + want.height, block, &reduced);
  }
  page->pixels = sheet;
  if (block > 1) page->reduced = {reduced, 1.0 / block};
  return true;
}

void TurnUpright(int orientation, ScanPage* page) {
  if (orientation <= 1 || orientation > 8) return;
  if (!page->reduced.pixels.empty() &&
      !codec::BlocksStayAnchored(orientation, page->pixels.size(), int(std::lround(1.0 / page->reduced.factor))))
    page->reduced = {};  // the detection makes its own from the turned sheet
  page->pixels = codec::Upright(page->pixels, orientation);
  if (!page->reduced.pixels.empty()) page->reduced.pixels = codec::Upright(page->reduced.pixels, orientation);
}

Bytes Blob(VipsImage* image, const char* name) {
  const void* data = nullptr;
  size_t size = 0;
  if (vips_image_get_typeof(image, name) == 0 || vips_image_get_blob(image, name, &data, &size) != 0) return {};
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  return Bytes(bytes, bytes + size);
}

std::shared_ptr<const ImageMetadata> MetadataOf(VipsImage* image, const std::filesystem::path& path,
                                                const std::string& format, int page) {
  auto metadata = std::make_shared<ImageMetadata>();
  if (format == "PNG") {
    metadata->pixelsPerInch = codec::PngPixelsPerInch(path);
  } else if (vips_image_get_typeof(image, "resolution-unit") != 0) {
    // libvips keeps resolution in pixels per millimetre, and names a unit only
    // when the file gave one.
    metadata->pixelsPerInch = cv::Vec2d(image->Xres * 25.4, image->Yres * 25.4);
  }

  metadata->xmp = Blob(image, VIPS_META_XMP_NAME);
  metadata->exif = format == "TIFF" ? codec::TiffPageExif(path, page) : Blob(image, VIPS_META_EXIF_NAME);
  // A PNG's eXIf chunk holds the TIFF structure alone, without JPEG's header.
  static constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (!metadata->exif.empty() && !std::equal(std::begin(kExifHeader), std::end(kExifHeader), metadata->exif.begin(),
                                             metadata->exif.begin() + std::min<size_t>(6, metadata->exif.size())))
    metadata->exif.insert(metadata->exif.begin(), std::begin(kExifHeader), std::end(kExifHeader));
  // A PNG without pHYs may still say its resolution in its EXIF.
  if (format == "PNG" && !metadata->pixelsPerInch) metadata->pixelsPerInch = codec::ExifPixelsPerInch(metadata->exif);
  metadata->iccProfile = Blob(image, VIPS_META_ICC_NAME);
  return metadata;
}

}  // namespace

std::string codec::FormatOf(const std::filesystem::path& path) { return Sniff(path).format; }

namespace {

LoadedScan LoadPages(const std::filesystem::path& path, const LoadOptions& options) {
  LoadedScan scan;
  if (const std::string why = CheckReadable(path); !why.empty()) {
    scan.error = Failure(path, why);
    return scan;
  }
  const FirstBytes sniffed = Sniff(path);
  if (sniffed.format.empty()) {
    scan.error = Failure(path, "not an image (PNG, JPEG, TIFF or BMP expected)");
    return scan;
  }
  const std::string& format = sniffed.format;
  // A header claiming a huge picture is refused on its word, whatever else
  // the file holds.
  if (sniffed.sizePx) {
    const auto [width, height] = *sniffed.sizePx;
    if (width > uint32_t(options.maxSidePx) || height > uint32_t(options.maxSidePx)) {
      scan.error = Failure(path, codec::OverSides("", width, height, options.maxSidePx));
      return scan;
    }
    if (uint64_t(width) * height > options.maxPixels) {
      scan.error = Failure(path, codec::OverBudget("", width, height, options.maxPixels));
      return scan;
    }
  }
  if (format == "JPEG") {
    ScanPage page;
    std::string messages;
    cv::Size size;
    const codec::DecodeResult result = codec::DecodeJpeg(path, options, &page, &messages, &size);
    if (result == codec::DecodeResult::kOverLimit) {
      const bool sides = size.width > options.maxSidePx || size.height > options.maxSidePx;
      scan.error = Failure(path, sides ? codec::OverSides("", uint64_t(size.width), uint64_t(size.height), options.maxSidePx)
                                       : codec::OverBudget("", uint64_t(size.width), uint64_t(size.height), options.maxPixels));
      return scan;
    }
    if (result == codec::DecodeResult::kDamaged) {
      scan.error = Failure(path, Damaged(format, messages));
      return scan;
    }
    if (result == codec::DecodeResult::kDecoded) {
      TurnUpright(codec::ExifOrientation(page.metadata->exif), &page);
      scan.pages.push_back(std::move(page));
      return scan;
    }
  }
  if (format == "TIFF") {
    std::vector<int> orientations;
    std::string messages, overLimit;
    const codec::DecodeResult result =
        codec::DecodeTiff(path, options, &scan.pages, &orientations, &messages, &overLimit);
    if (result == codec::DecodeResult::kOverLimit) {
      scan.error = Failure(path, overLimit);
      return scan;
    }
    if (result == codec::DecodeResult::kDamaged) {
      scan.error = Failure(path, Damaged(format, messages));
      return scan;
    }
    if (result == codec::DecodeResult::kDecoded) {
      for (size_t p = 0; p < scan.pages.size(); ++p) TurnUpright(orientations[p], &scan.pages[p]);
      return scan;
    }
  }
  if (!codec::StartImageLibraries()) {
    scan.error = Failure(path, "cannot be decoded (the image library did not start)");
    return scan;
  }
  codec::MessageCapture capture;

  // Every page's header first: a file with one page over the budget is
  // refused before any pixel of it is decoded.
  std::vector<OwnedImage> pages;
  OwnedImage first(OpenPage(path, format, 0, 1));
  if (!first) {
    scan.error = Failure(path, Damaged(format, capture.Take()));
    return scan;
  }
  const int pageCount = std::max(1, vips_image_get_n_pages(first.get()));
  for (int p = 0; p < pageCount; ++p) {
    OwnedImage page(p == 0 ? first.release() : OpenPage(path, format, p, pageCount));
    if (!page) {
      scan.error = Failure(path, Damaged(format, capture.Take()));
      return scan;
    }
    const uint64_t width = uint64_t(page->Xsize), height = uint64_t(page->Ysize);
    const std::string which = pageCount > 1 ? "page " + std::to_string(p + 1) + ", " : std::string();
    if (width > uint64_t(options.maxSidePx) || height > uint64_t(options.maxSidePx)) {
      scan.error = Failure(path, codec::OverSides(which, width, height, options.maxSidePx));
      return scan;
    }
    if (width * height > options.maxPixels) {
      scan.error = Failure(path, codec::OverBudget(which, width, height, options.maxPixels));
      return scan;
    }
    pages.push_back(std::move(page));
  }

  for (int p = 0; p < pageCount; ++p) {
    ScanPage page;
    OwnedImage readable(AsGreyOrRgb(pages[size_t(p)].get()));
    if (!readable || !DecodeInto(readable.get(), options.reducedSidePx, &page)) {
      scan.pages.clear();
      scan.error = Failure(path, (pageCount > 1 ? "page " + std::to_string(p + 1) + ": " : std::string()) +
                                     Damaged(format, capture.Take()));
      return scan;
    }
    TurnUpright(vips_image_get_orientation(pages[size_t(p)].get()), &page);
    page.metadata = MetadataOf(pages[size_t(p)].get(), path, format, p);
    pages[size_t(p)].reset();
    scan.pages.push_back(std::move(page));
  }
  // What the libraries said about a file that decoded whole is not the user's
  // concern: it was not missing or corrupt data, or the decode would have failed.
  capture.Take();
  return scan;
}

}  // namespace

// A sheet within the budget may still not fit in memory: that scan fails
// alone, and the batch goes on.
LoadedScan LoadScan(const std::filesystem::path& path, const LoadOptions& options) {
  try {
    return LoadPages(path, options);
  } catch (const std::bad_alloc&) {
  } catch (const cv::Exception&) {
  }
  LoadedScan scan;
  scan.error = Failure(path, "cannot be decoded (out of memory)");
  return scan;
}

}  // namespace sheetsplit
