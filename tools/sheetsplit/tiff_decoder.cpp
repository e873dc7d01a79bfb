// TIFF scans as scanners write them (strips, pixels interleaved, 8 or 16
// bits, grey or RGB with or without alpha, any compression libtiff has)
// decoded by libtiff itself, row by row into the sheet. Anything else is left
// to libvips. libtiff's errors are the file's damage; its warnings (a private
// tag it does not know, say) are not.
#include <cstdarg>
#include <cstdio>

#include <tiffio.h>
#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/codec.h"

namespace sheetsplit::codec {
namespace {

struct Said {
  std::string* messages;
  bool failed = false;
};

int HoldError(TIFF* /*tif*/, void* data, const char* module, const char* format, va_list arguments) {
  auto* said = static_cast<Said*>(data);
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  if (!said->messages->empty()) said->messages->append("; ");
  if (module != nullptr) said->messages->append(module).append(": ");
  said->messages->append(text);
  said->failed = true;
  return 1;  // handled: libtiff's own handler prints nothing
}

int DropWarning(TIFF* /*tif*/, void* /*data*/, const char* /*module*/, const char* /*format*/, va_list /*arguments*/) {
  return 1;
}

struct PageLayout {
  tdir_t directory = 0;
  uint32_t subfileType = 0;
  uint32_t width = 0, height = 0;
  uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT,
           compression = COMPRESSION_NONE;
  bool tiled = false;

  bool Handled() const {
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
    return !tiled && planar == PLANARCONFIG_CONTIG && (bits == 8 || bits == 16) && sampleFormat == SAMPLEFORMAT_UINT &&
           (grey || rgb) && TIFFIsCODECConfigured(compression);
  }
};

PageLayout LayoutOf(TIFF* tif) {
  PageLayout page;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &page.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &page.sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric)) page.photometric = 0xFFFF;
  page.tiled = TIFFIsTiled(tif) != 0;
  page.directory = TIFFCurrentDirectory(tif);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &page.subfileType);
  return page;
}

std::optional<cv::Vec2d> ResolutionOf(TIFF* tif) {
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) return std::nullopt;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_NONE || x <= 0 || y <= 0) return std::nullopt;
  const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  // The rational was stored as a float: 600 comes back as 600, 118.11 as 118.110001.
  auto tidy = [](double v) { return std::abs(v - std::round(v)) < 1e-4 ? std::round(v) : v; };
  return cv::Vec2d(tidy(x * perInch), tidy(y * perInch));
}

Bytes BlobOf(TIFF* tif, uint32_t tag) {
  uint32_t count = 0;
  const uint8_t* data = nullptr;
  if (!TIFFGetField(tif, tag, &count, &data) || data == nullptr) return {};
  return Bytes(data, data + count);
}

// Each strip is decoded straight into its rows of the sheet, turned into BGR
// there, and added to the reduced copy a whole number of blocks at a time.
bool DecodePage(TIFF* tif, const PageLayout& layout, const LoadOptions& options, ScanPage* page, Said* said) {
  const int depth = layout.bits == 16 ? CV_16U : CV_8U;
  cv::Mat sheet(int(layout.height), int(layout.width), CV_MAKETYPE(depth, layout.samples));
  const int block = ReductionBlock(sheet.cols, sheet.rows, options.reducedSidePx);
  cv::Mat reduced;
  if (block > 1) reduced.create(sheet.rows / block, sheet.cols / block, layout.samples >= 3 ? CV_8UC3 : CV_8UC1);
  uint32_t rowsPerStrip = layout.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, layout.height);
  if (uint64_t(TIFFScanlineSize64(tif)) != uint64_t(sheet.step[0])) return false;
  int reducedTop = 0;
  for (uint32_t top = 0; top < layout.height; top += rowsPerStrip) {
    const int bottom = int(std::min<uint64_t>(layout.height, uint64_t(top) + rowsPerStrip));
    const tmsize_t bytes = tmsize_t(size_t(bottom - int(top)) * sheet.step[0]);
    if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0), sheet.ptr(int(top)), bytes) != bytes ||
        said->failed) {
      if (!said->failed) said->messages->append("strip at row " + std::to_string(top) + " cut short");
      return false;
    }
    cv::Mat rows = sheet.rowRange(int(top), bottom);
    if (layout.samples == 3) cv::cvtColor(rows, rows, cv::COLOR_RGB2BGR);
    if (layout.samples == 4) cv::cvtColor(rows, rows, cv::COLOR_RGBA2BGRA);
    const int upto = bottom == sheet.rows ? bottom : bottom / block * block;
    if (block > 1 && upto > reducedTop) {
      ReduceStrip(sheet, reducedTop, upto, block, &reduced);
      reducedTop = upto;
    }
  }
  page->pixels = sheet;
  if (block > 1) page->reduced = {reduced, 1.0 / block};
  return true;
}

}  // namespace

DecodeResult DecodeTiff(const std::filesystem::path& path, const LoadOptions& options, std::vector<ScanPage>* pages,
                        std::vector<int>* orientations, std::string* messages, std::string* overLimit) {
  Said said{messages};
  TIFFOpenOptions* openOptions = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(openOptions, HoldError, &said);
  TIFFOpenOptionsSetWarningHandlerExtR(openOptions, DropWarning, &said);
  TIFF* tif = TIFFOpenExt(path.c_str(), "r", openOptions);
  TIFFOpenOptionsFree(openOptions);
  if (tif == nullptr) return DecodeResult::kDamaged;

  // Every page's layout first: one page over the budget refuses the file
  // before any pixel is decoded, one page we do not read sends it to libvips.
  std::vector<PageLayout> all;
  do {
    all.push_back(LayoutOf(tif));
  } while (!said.failed && TIFFReadDirectory(tif));
  // A reduced-resolution copy that a scanner adds beside the page (a
  // thumbnail) is not a page of its own.
  std::vector<PageLayout> layouts;
  for (const PageLayout& layout : all)
    if ((layout.subfileType & FILETYPE_REDUCEDIMAGE) == 0) layouts.push_back(layout);
  if (layouts.empty() && !all.empty()) layouts.push_back(all.front());
  DecodeResult result = DecodeResult::kDecoded;
  if (said.failed) result = DecodeResult::kDamaged;
  for (size_t p = 0; p < layouts.size() && result == DecodeResult::kDecoded; ++p) {
    const PageLayout& l = layouts[p];
    const std::string which = layouts.size() > 1 ? "page " + std::to_string(p + 1) + ", " : std::string();
    if (l.width > uint32_t(options.maxSidePx) || l.height > uint32_t(options.maxSidePx)) {
      *overLimit = OverSides(which, l.width, l.height, options.maxSidePx);
      result = DecodeResult::kOverLimit;
    } else if (uint64_t(l.width) * l.height > options.maxPixels) {
      *overLimit = OverBudget(which, l.width, l.height, options.maxPixels);
      result = DecodeResult::kOverLimit;
    } else if (l.width == 0 || l.height == 0 || !l.Handled()) {
      result = DecodeResult::kNotHandled;
    }
  }
  for (size_t p = 0; p < layouts.size() && result == DecodeResult::kDecoded; ++p) {
    ScanPage page;
    bool decoded = false;
    try {
      decoded = TIFFSetDirectory(tif, layouts[p].directory) && DecodePage(tif, layouts[p], options, &page, &said);
    } catch (...) {
      TIFFClose(tif);  // the sheet's allocation failed; the file is released first
      throw;
    }
    if (!decoded) {
      if (layouts.size() > 1) messages->insert(0, "page " + std::to_string(p + 1) + ": ");
      result = DecodeResult::kDamaged;
      break;
    }
    auto metadata = std::make_shared<ImageMetadata>();
    metadata->pixelsPerInch = ResolutionOf(tif);
    metadata->iccProfile = BlobOf(tif, TIFFTAG_ICCPROFILE);
    metadata->xmp = BlobOf(tif, TIFFTAG_XMLPACKET);
    metadata->exif = TiffPageExif(path, int(layouts[p].directory));
    page.metadata = std::move(metadata);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    orientations->push_back(orientation);
    pages->push_back(std::move(page));
  }
  TIFFClose(tif);
  if (result != DecodeResult::kDecoded) pages->clear(), orientations->clear();
  return result;
}

}  // namespace sheetsplit::codec
