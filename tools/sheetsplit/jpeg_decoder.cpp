// JPEG scans decoded by libjpeg itself, straight into BGR rows of the sheet:
// the most common scan format skips libvips' start-up and its RGB copy. Any
// warning of corrupt or missing data makes the file damaged.
#include <csetjmp>
#include <cerrno>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <cstdlib>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include <jpeglib.h>

#include "tools/sheetsplit/codec.h"

namespace sheetsplit::codec {
namespace {

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // and its zero

struct Errors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  std::string* messages;
  bool warned = false;
};

void Note(j_common_ptr c, std::string* messages) {
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  if (!messages->empty()) messages->append("; ");
  messages->append(text);
}

[[noreturn]] void Fail(j_common_ptr c) {
  auto* e = reinterpret_cast<Errors*>(c->err);
  Note(c, e->messages);
  std::longjmp(e->jump, 1);
}

// Level -1 is a warning: libjpeg goes on past corrupt or missing data and
// fills in grey, so the file counts as damaged.
void Message(j_common_ptr c, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<Errors*>(c->err);
  e->warned = true;
  Note(c, e->messages);
}

struct Decoding {
  const LoadOptions& options;
  cv::Mat sheet;
  ReducedCopy reduced;
  ImageMetadata metadata;
  bool colourSpaceUnread = false;
  cv::Size sizePx;
};

// The scan's own words: JFIF's density, EXIF and XMP from APP1.
void ReadMarkers(const jpeg_decompress_struct& c, ImageMetadata* metadata) {
  for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    if (m->data_length > sizeof kExifHeader && std::memcmp(m->data, kExifHeader, sizeof kExifHeader) == 0 &&
        metadata->exif.empty())
      metadata->exif.assign(m->data, m->data + m->data_length);
    else if (m->data_length > sizeof kXmpNamespace &&
             std::memcmp(m->data, kXmpNamespace, sizeof kXmpNamespace) == 0 && metadata->xmp.empty())
      metadata->xmp.assign(m->data + sizeof kXmpNamespace, m->data + m->data_length);
  }
  if (c.saw_JFIF_marker && (c.density_unit == 1 || c.density_unit == 2) && c.X_density > 0 && c.Y_density > 0) {
    const double perInch = c.density_unit == 2 ? 2.54 : 1.0;
    metadata->pixelsPerInch = cv::Vec2d(c.X_density * perInch, c.Y_density * perInch);
  } else {
    metadata->pixelsPerInch = ExifPixelsPerInch(metadata->exif);
  }
}

// The frame header's size within the page budget and the side limit.
bool WithinLimits(const jpeg_decompress_struct& c, const LoadOptions& options) {
  return c.image_width <= unsigned(options.maxSidePx) && c.image_height <= unsigned(options.maxSidePx) &&
         uint64_t(c.image_width) * c.image_height <= options.maxPixels;
}

// Grey, YCbCr or RGB: what libjpeg turns into the sheet's grey or BGR. CMYK
// and the rest are libvips'.
bool ColourSpaceRead(const jpeg_decompress_struct& c) {
  return c.jpeg_color_space == JCS_GRAYSCALE || c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_RGB;
}

// The part libjpeg may leave by longjmp: every object with a destructor lives
// in the caller's frame.
bool Run(jpeg_decompress_struct* c, Errors* errors, Decoding* d) {
  if (setjmp(errors->jump)) return false;
  jpeg_save_markers(c, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(c, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(c, TRUE);
  // The frame header may lie further into the file than the loader looked.
  d->sizePx = cv::Size(int(c->image_width), int(c->image_height));
  if (!WithinLimits(*c, d->options)) return false;
  if (!ColourSpaceRead(*c)) {
    d->colourSpaceUnread = true;
    return false;
  }
  const bool grey = c->jpeg_color_space == JCS_GRAYSCALE;
  c->out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(c);
  d->sheet.create(int(c->output_height), int(c->output_width), grey ? CV_8UC1 : CV_8UC3);
  const int block = ReductionBlock(d->sheet.cols, d->sheet.rows, d->options.reducedSidePx);
  if (block > 1) d->reduced = {cv::Mat(d->sheet.rows / block, d->sheet.cols / block, d->sheet.type()), 1.0 / block};
  const int stripRows = std::max(1, 64 / block) * block;
  int stripTop = 0;
  while (c->output_scanline < c->output_height) {
    JSAMPROW rows[4];
    const int at = int(c->output_scanline);
    const int count = std::min(std::clamp(c->rec_outbuf_height, 1, 4), d->sheet.rows - at);
    for (int i = 0; i < count; ++i) rows[i] = d->sheet.ptr<uint8_t>(at + i);
    jpeg_read_scanlines(c, rows, JDIMENSION(count));
    const int done = int(c->output_scanline);
    if (block > 1 && (done - stripTop >= stripRows || done == d->sheet.rows)) {
      ReduceStrip(d->sheet, stripTop, done, block, &d->reduced.pixels);
      stripTop = done;
    }
  }
  JOCTET* icc = nullptr;
  unsigned iccSize = 0;
  if (jpeg_read_icc_profile(c, &icc, &iccSize) && icc != nullptr) {
    d->metadata.iccProfile.assign(icc, icc + iccSize);
    std::free(icc);
  }
  // The saved markers go with the image's memory when decoding finishes.
  ReadMarkers(*c, &d->metadata);
  jpeg_finish_decompress(c);
  return true;
}

// libjpeg reading an open file, its messages gathered; released, file and
// all, on every path out of the caller.
struct Decompressor {
  Decompressor(FILE* file, std::string* messages) : file(file) {
    errors.messages = messages;
    c.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = Fail;
    errors.manager.emit_message = Message;
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, file);
  }
  ~Decompressor() {
    jpeg_destroy_decompress(&c);
    std::fclose(file);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  FILE* file;
  Errors errors{};
  jpeg_decompress_struct c{};
};

// The early copy's part that libjpeg may leave by longjmp. `scaled` gets the
// sheet at 1/8, 1/4 or 1/2, whichever is the largest step within the block.
bool RunScaled(jpeg_decompress_struct* c, Errors* errors, const LoadOptions& options, ImageMetadata* metadata,
               cv::Mat* scaled, int* block, int* step) {
  if (setjmp(errors->jump)) return false;
  jpeg_save_markers(c, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(c, TRUE);
  if (!WithinLimits(*c, options) || !ColourSpaceRead(*c)) return false;
  *block = ReductionBlock(int(c->image_width), int(c->image_height), options.reducedSidePx);
  if (*block <= 1) return false;
  *step = *block >= 8 ? 8 : *block >= 4 ? 4 : 2;
  const bool grey = c->jpeg_color_space == JCS_GRAYSCALE;
  c->out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  c->scale_num = 1;
  c->scale_denom = unsigned(*step);
  // The copy is averaged again below; smoothing the chroma first buys nothing.
  c->do_fancy_upsampling = FALSE;
  jpeg_start_decompress(c);
  scaled->create(int(c->output_height), int(c->output_width), grey ? CV_8UC1 : CV_8UC3);
  while (c->output_scanline < c->output_height) {
    JSAMPROW row = scaled->ptr<uint8_t>(int(c->output_scanline));
    jpeg_read_scanlines(c, &row, 1);
  }
  ReadMarkers(*c, metadata);
  jpeg_finish_decompress(c);
  return true;
}

}  // namespace

std::optional<EarlyCopy> DecodeJpegReduced(const std::filesystem::path& path, const LoadOptions& options) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string messages;
  ImageMetadata metadata;
  cv::Mat scaled;
  int block = 1, step = 1;
  cv::Size sheet;
  {
    Decompressor jpeg(file, &messages);
    bool decoded = false;
    try {
      decoded = RunScaled(&jpeg.c, &jpeg.errors, options, &metadata, &scaled, &block, &step);
    } catch (...) {
      decoded = false;
    }
    if (!decoded || jpeg.errors.warned) return std::nullopt;
    sheet = cv::Size(int(jpeg.c.image_width), int(jpeg.c.image_height));
  }

  // Whole blocks only, as DecodeJpeg's copy: a DCT step equal to the block
  // gives each block's mean directly; a larger block is averaged again from
  // the scaled rows.
  const cv::Size size(sheet.width / block, sheet.height / block);
  if (size.area() == 0) return std::nullopt;
  cv::Mat reduced;
  if (step == block) {
    reduced = scaled(cv::Rect(cv::Point(0, 0), size)).clone();
  } else {
    const cv::Size covered(std::min(scaled.cols, int(std::lround(double(size.width) * block / step))),
                           std::min(scaled.rows, int(std::lround(double(size.height) * block / step))));
    cv::resize(scaled(cv::Rect(cv::Point(0, 0), covered)), reduced, size, 0, 0, cv::INTER_AREA);
  }
  const int orientation = ExifOrientation(metadata.exif);
  if (!BlocksStayAnchored(orientation, sheet, block)) return std::nullopt;
  EarlyCopy copy{{Upright(reduced, orientation), 1.0 / block}, sheet};
  if (orientation >= 5 && orientation <= 8) copy.sheetPx = cv::Size(sheet.height, sheet.width);
  return copy;
}

DecodeResult DecodeJpeg(const std::filesystem::path& path, const LoadOptions& options, ScanPage* page,
                      std::string* messages, cv::Size* overLimit) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *messages = std::strerror(errno);
    return DecodeResult::kDamaged;
  }
  // The sheet's allocation may fail: libjpeg and the file are released before
  // the failure goes on.
  Decompressor jpeg(file, messages);
  Decoding d{options, {}, {}, {}, false, {}};
  const bool decoded = Run(&jpeg.c, &jpeg.errors, &d);
  if (!decoded && messages->empty() && !d.colourSpaceUnread && d.sizePx.area() > 0) {
    *overLimit = d.sizePx;
    return DecodeResult::kOverLimit;
  }
  if (d.colourSpaceUnread) return DecodeResult::kNotHandled;
  if (!decoded || jpeg.errors.warned) return DecodeResult::kDamaged;
  page->pixels = std::move(d.sheet);
  page->reduced = std::move(d.reduced);
  page->metadata = std::make_shared<const ImageMetadata>(std::move(d.metadata));
  return DecodeResult::kDecoded;
}

}  // namespace sheetsplit::codec
