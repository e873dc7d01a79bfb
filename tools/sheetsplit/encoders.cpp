// The three encoders a photograph is written with. Each takes the document's
// own pixels (BGR order, 8 or 16 bits, alpha when the scan had it) without a
// full copy, streams the file to a descriptor and writes what the scan's
// metadata says in the format's own places.
#include <csetjmp>
#include <cerrno>
#include <cmath>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <cstring>

#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>
#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/codec.h"
#include "tools/sheetsplit/write_fully.h"

namespace sheetsplit::codec {
namespace {

// One size serves three uses: the writer's buffer, the JPEG destination's buffer and the target
// size of a TIFF strip.
constexpr size_t kBufferBytes = 256 * 1024;
// WritePng cuts these six bytes off, as PNG's eXIf chunk starts at the TIFF header; the JPEG
// segment keeps them.
constexpr char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // with its zero, the XMP segment's start
static_assert(kPngFilters == PNG_FILTER_UP && kPngStrategy == Z_RLE, "codec.h names libpng's values");

// Buffered writes to a descriptor; the first failure is kept and ends them.
class FdWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferBytes); }
  // Failures aren't reported here: later writes are silently dropped, so callers must look at
  // Flush() or error() in the end.
  void Write(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // What is buffered goes out before a large block is written directly, so bytes keep their
    // order. With 200 KiB held and 100 KiB arriving, the 200 are flushed and the 100 buffered; the
    // reserved capacity is never exceeded.
    if (buffer_.size() + size > kBufferBytes) Flush();
    if (size >= kBufferBytes) {
      WriteNow(bytes, size);
      return;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }
  // Empties the buffer even after a failure, and also returns false for a failure of an earlier
  // write.
  bool Flush() {
    WriteNow(buffer_.data(), buffer_.size());
    buffer_.clear();
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  void WriteNow(const uint8_t* data, size_t size) {
    // Once a write has failed nothing more reaches the descriptor, so no later bytes can follow a
    // gap, and the first error code is the one reported.
    if (error_ == 0) error_ = WriteFully(fd_, data, size);
  }
  int fd_;
  Bytes buffer_;
  int error_ = 0;
};

std::string WriteFailure(int error) { return std::string("cannot be written (") + std::strerror(error) + ")"; }

bool HasAlpha(const cv::Mat& image) { return image.channels() == 2 || image.channels() == 4; }

// Built from the size of the image being written, so it describes these pixels. Empty without
// metadata, which the callers take as no Exif.
Bytes ExifOf(const cv::Mat& image, const ImageMetadata* metadata) {
  if (metadata == nullptr) return {};
  return ExifForPhoto(metadata->exif, image.cols, image.rows, metadata->pixelsPerInch);
}

// ---- PNG

struct PngContext {
  // libpng gets this one object as both its I/O pointer and its error pointer.
  FdWriter* writer;
  std::string message;
};

// A failed write isn't passed to libpng, which encodes on to the end; EncodePng finds the error in
// the writer afterwards.
void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  static_cast<PngContext*>(png_get_io_ptr(png))->writer->Write(data, size);
}
// Deliberately present though empty: given a null flush callback, libpng would use its stdio one
// and treat the context as a FILE.
void PngFlush(png_structp /*png*/) {}
// libpng forbids its error callback to return. The text is copied first, because the jump abandons
// the frames it may live in.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  static_cast<PngContext*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}
void PngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// The part of EncodePng that libpng may leave by longjmp: nothing here owns
// anything that needs a destructor.
bool WritePng(png_structp png, png_infop info, const cv::Mat& image, const EncodeSettings& settings,
              const Bytes& exif, const std::string& xmp) {
  const ImageMetadata* metadata = settings.metadata;
  // Must precede the libpng calls below, as any of them may jump back here. Nothing computed after
  // this point is read on the failure path.
  if (setjmp(png_jmpbuf(png))) return false;
  const int channels = image.channels();
  const int colour = channels == 1   ? PNG_COLOR_TYPE_GRAY
                     : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                     : channels == 3 ? PNG_COLOR_TYPE_RGB
                                     : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, png_uint_32(image.cols), png_uint_32(image.rows), image.depth() == CV_16U ? 16 : 8, colour,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, settings.pngLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.pngFilters);
  png_set_compression_strategy(png, settings.pngStrategy);
  // A profile libpng finds fault with is still the scan's, and is kept.
  png_set_benign_errors(png, 1);
  if (metadata != nullptr) {
    if (metadata->pixelsPerInch) {
      // PNG stores whole pixels per metre: 300 per inch is 300 / 0.0254 = 11811.02, written as
      // 11811.
      const auto perMetre = [](double ppi) { return png_uint_32(std::lround(ppi / 0.0254)); };
      png_set_pHYs(png, info, perMetre((*metadata->pixelsPerInch)[0]), perMetre((*metadata->pixelsPerInch)[1]),
                   PNG_RESOLUTION_METER);
    }
    if (!metadata->iccProfile.empty())
      png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata->iccProfile.data(),
                   png_uint_32(metadata->iccProfile.size()));
    // Strictly greater, so a bare header yields no chunk and the unsigned subtraction can't wrap
    // around when there is no Exif.
    if (exif.size() > sizeof kExifHeader)
      png_set_eXIf_1(png, info, png_uint_32(exif.size() - sizeof kExifHeader),
                     const_cast<png_bytep>(exif.data() + sizeof kExifHeader));
    // XMP travels as uncompressed iTXt under the keyword its readers search for. png_set_text
    // copies the strings into info, so this local may end before they are written.
    if (!xmp.empty()) {
      png_text text{};
      text.compression = PNG_ITXT_COMPRESSION_NONE;
      text.key = const_cast<char*>("XML:com.adobe.xmp");
      text.text = const_cast<char*>(xmp.c_str());
      text.itxt_length = xmp.size();
      text.lang = const_cast<char*>("");
      text.lang_key = const_cast<char*>("");
      png_set_text(png, info, &text, 1);
    }
  }
  // Writes the header and the chunks gathered in info, so all metadata has to be set above this
  // line.
  png_write_info(png, info);
  // Row transformations belong after png_write_info. libpng applies them to its own copy of each
  // row, so the document's BGR pixels stay unchanged despite the const_cast below.
  if (channels >= 3) png_set_bgr(png);
  if (image.depth() == CV_16U) png_set_swap(png);  // libpng wants 16-bit samples big-endian
  for (int y = 0; y < image.rows; ++y) png_write_row(png, const_cast<png_bytep>(image.ptr<uint8_t>(y)));
  // Every chunk went out before the pixels: readers look for metadata there.
  png_write_end(png, nullptr);
  return true;
}

// ---- JPEG

struct JpegDestination {
  // Must stay the first member: libjpeg holds a pointer to the manager, and the callbacks cast it
  // back to the whole struct.
  jpeg_destination_mgr manager;
  FdWriter* writer;
  Bytes buffer;
};

// Marks the whole buffer as free. libjpeg calls it at the start, and JpegEmpty reuses it after
// each full buffer.
void JpegInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<JpegDestination*>(c->dest);
  d->manager.next_output_byte = d->buffer.data();
  d->manager.free_in_buffer = d->buffer.size();
}
boolean JpegEmpty(j_compress_ptr c) {
  auto* d = reinterpret_cast<JpegDestination*>(c->dest);
  // libjpeg calls this when the buffer is full and expects all of it to be written, whatever
  // free_in_buffer says at that moment.
  d->writer->Write(d->buffer.data(), d->buffer.size());
  JpegInit(c);
  // TRUE means the buffer was emptied; FALSE would ask libjpeg to suspend.
  return TRUE;
}
// Runs from jpeg_finish_compress and writes just the filled part: with 262000 of 262144 bytes
// still free, the last 144 go out.
void JpegTerminate(j_compress_ptr c) {
  auto* d = reinterpret_cast<JpegDestination*>(c->dest);
  d->writer->Write(d->buffer.data(), d->buffer.size() - d->manager.free_in_buffer);
}

struct JpegErrors {
  // First member for the same reason as in JpegDestination: c->err points at it and JpegError
  // casts back.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
// libjpeg's error_exit must not return. The message goes into the caller's fixed array, so it
// outlives the jump.
[[noreturn]] void JpegError(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
// Replaces the default handler, which can print warnings to stderr.
void JpegMessage(j_common_ptr /*c*/, int /*level*/) {}

// Eight bits, no alpha: the photograph as JPEG can hold it, alpha flattened
// onto the sheet's colour. The document's own pixels when they already fit.
cv::Mat JpegPixels(const cv::Mat& image, const cv::Scalar& background) {
  // Shares the document's pixels; the conversion below allocates new ones rather than changing
  // them.
  cv::Mat pixels = image;
  // 65535 / 257 is exactly 255, so full white stays full white; 1000 becomes 3.89 and rounds to 4.
  if (pixels.depth() != CV_8U) pixels.convertTo(pixels, CV_8U, 1.0 / 257.0);
  if (!HasAlpha(pixels)) return pixels;
  // One or three colours are left; the last channel of each pixel is the alpha.
  const int colours = pixels.channels() - 1;
  cv::Mat flat(pixels.size(), CV_8UC(colours));
  for (int y = 0; y < pixels.rows; ++y) {
    const uint8_t* in = pixels.ptr<uint8_t>(y);
    uint8_t* out = flat.ptr<uint8_t>(y);
    for (int x = 0; x < pixels.cols; ++x, in += colours + 1, out += colours) {
      const int alpha = in[colours];
      for (int c = 0; c < colours; ++c) {
        const double under = colours == 1 ? background[0] : background[c];
        // Straight alpha: a sample of 100 with alpha 51 over a background of 255 gives (5100 +
        // 52020) / 255 = 224. Alpha 255 keeps the sample, 0 gives the background.
        out[c] = cv::saturate_cast<uint8_t>((in[c] * alpha + under * (255 - alpha)) / 255.0);
      }
    }
  }
  return flat;
}

bool WriteJpeg(jpeg_compress_struct* c, JpegErrors* errors, const cv::Mat& pixels, int quality,
               const ImageMetadata* metadata, const Bytes& exif) {
  // JpegError lands here, and the caller then takes the reason from errors->message.
  if (setjmp(errors->jump)) return false;
  c->image_width = JDIMENSION(pixels.cols);
  c->image_height = JDIMENSION(pixels.rows);
  c->input_components = pixels.channels();
  // JCS_EXT_BGR is libjpeg-turbo's extension; it lets rows be passed in OpenCV's order without a
  // swapped copy. It must be set before jpeg_set_defaults, which derives the file's colour space
  // from it.
  c->in_color_space = pixels.channels() == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);
  c->write_JFIF_header = TRUE;
  // Comes after jpeg_set_defaults, which resets the density to "no unit".
  if (metadata != nullptr && metadata->pixelsPerInch) {
    c->density_unit = 1;
    // Unit 1 is dots per inch, held in 16 bits, so the rounded value is kept between 1 and 65535.
    c->X_density = UINT16(std::clamp<long>(std::lround((*metadata->pixelsPerInch)[0]), 1, 65535));
    c->Y_density = UINT16(std::clamp<long>(std::lround((*metadata->pixelsPerInch)[1]), 1, 65535));
  }
  // Markers may only be written between this call and the first scanline; here they follow the
  // JFIF header.
  jpeg_start_compress(c, TRUE);
  // A segment's 16-bit length counts its own two bytes, leaving 65535 - 2 for the data.
  constexpr size_t kMaxSegment = 65533;
  // Exif too big for one segment is left out and the picture is still written.
  if (!exif.empty() && exif.size() <= kMaxSegment)
    jpeg_write_marker(c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  // The namespace takes 29 bytes with its zero, so an XMP packet of up to 65504 bytes fits; a
  // longer one is left out.
  if (metadata != nullptr && !metadata->xmp.empty() && metadata->xmp.size() + sizeof kXmpNamespace <= kMaxSegment) {
    Bytes segment(kXmpNamespace, kXmpNamespace + sizeof kXmpNamespace);
    segment.insert(segment.end(), metadata->xmp.begin(), metadata->xmp.end());
    jpeg_write_marker(c, JPEG_APP0 + 1, segment.data(), unsigned(segment.size()));
  }
  // Needs no size test: the library splits a long profile over several APP2 segments.
  if (metadata != nullptr && !metadata->iccProfile.empty())
    jpeg_write_icc_profile(c, metadata->iccProfile.data(), unsigned(metadata->iccProfile.size()));
  for (int y = 0; y < pixels.rows; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.ptr<uint8_t>(y));
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

// ---- TIFF: uncompressed, little-endian, the pixels first and the directories after.

class TiffDirectory {
 public:
  // `value` holds little-endian bytes ready for the file, while `count` is in elements of `type`,
  // not bytes. Duplicates aren't checked; callers can ask Has() first.
  void Add(uint16_t tag, uint16_t type, uint32_t count, Bytes value) {
    entries_.push_back({tag, type, count, std::move(value)});
  }
  void AddShorts(uint16_t tag, std::initializer_list<uint16_t> values) {
    Bytes b;
    for (uint16_t v : values) b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
    Add(tag, 3, uint32_t(values.size()), b);
  }
  void AddLongs(uint16_t tag, const std::vector<uint32_t>& values) {
    Bytes b;
    for (uint32_t v : values)
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    Add(tag, 4, uint32_t(values.size()), b);
  }
  // Stored as numerator and denominator: 300 becomes 300/1, 299.72 becomes 299720/1000.
  void AddRational(uint16_t tag, double value) {
    const uint32_t denominator = std::abs(value - std::round(value)) < 1e-6 ? 1 : 1000;
    AddLongs(tag, {uint32_t(std::lround(value * denominator)), denominator});
    // AddLongs recorded two LONGs; the same eight bytes are relabelled as one RATIONAL.
    entries_.back().type = 5;
    entries_.back().count = 1;
  }
  // Replaces a value once it is known. The four bytes still fit inside the entry, so replacing a
  // LONG leaves Size() unchanged; an absent tag is ignored.
  void SetLong(uint16_t tag, uint32_t value) {
    for (TiffEntry& e : entries_)
      if (e.tag == tag) e.value = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  }
  bool Has(uint16_t tag) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const TiffEntry& e) { return e.tag == tag; });
  }
  // Bytes of the directory laid out at `offset`, values after its entries.
  size_t Size() const {
    // An entry count of 2 bytes, 12 per entry and a 4-byte link to the next directory. Values over
    // 4 bytes are added, rounded up to even (7 counts as 8), and this must match Layout's padding
    // or the Exif directory's offset would be wrong.
    size_t size = 2 + entries_.size() * 12 + 4;
    for (const TiffEntry& e : entries_)
      if (e.value.size() > 4) size += (e.value.size() + 1) & ~size_t(1);
    return size;
  }
  Bytes Layout(uint32_t offset) {
    // TIFF requires entries in ascending tag order, whatever order they were added in.
    std::stable_sort(entries_.begin(), entries_.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    Bytes out, values;
    auto put16 = [&](uint16_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); };
    put16(uint16_t(entries_.size()));
    // Offsets count from the start of the file: a directory of 10 entries at 1000 has its values
    // at 1000 + 2 + 120 + 4 = 1126.
    const uint32_t valuesAt = offset + 2 + uint32_t(entries_.size()) * 12 + 4;
    for (const TiffEntry& e : entries_) {
      put16(e.tag), put16(e.type), put32(e.count);
      // Short values sit in the offset field itself, at its low end: the SHORT 1 becomes 1, 0, 0,
      // 0.
      if (e.value.size() <= 4) {
        Bytes inline4 = e.value;
        inline4.resize(4, 0);
        out.insert(out.end(), inline4.begin(), inline4.end());
      } else {
        put32(valuesAt + uint32_t(values.size()));
        values.insert(values.end(), e.value.begin(), e.value.end());
        // Keeps the next value on an even offset, given that the directory starts on one.
        if (values.size() % 2 != 0) values.push_back(0);
      }
    }
    put32(0);  // no further image
    out.insert(out.end(), values.begin(), values.end());
    return out;
  }

 private:
  std::vector<TiffEntry> entries_;
};

}  // namespace

bool EncodePng(const cv::Mat& image, const EncodeSettings& settings, int fd, std::string* why) {
  FdWriter writer(fd);
  PngContext context{&writer, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Covers both failures, as info stays null when png is; the destroy call accepts a null png.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *why = "cannot be encoded (out of memory)";
    return false;
  }
  png_set_write_fn(png, &context, PngWrite, PngFlush);
  // Exif and XMP are owned here rather than in WritePng, so a longjmp there can't skip their
  // destructors.
  const Bytes exif = ExifOf(image, settings.metadata);
  // libpng reads the text up to its terminating zero.
  const std::string xmp = settings.metadata != nullptr
                              ? std::string(settings.metadata->xmp.begin(), settings.metadata->xmp.end())
                              : std::string();
  const bool encoded = WritePng(png, info, image, settings, exif, xmp);
  png_destroy_write_struct(&png, &info);
  // Flushed even after a failed encoding, and a write error takes precedence over libpng's
  // message. A false return can leave a partial file behind.
  if (!writer.Flush() || writer.error() != 0) {
    *why = WriteFailure(writer.error());
    return false;
  }
  if (!encoded) *why = "cannot be encoded (" + context.message + ")";
  return encoded;
}

bool EncodeJpeg(const cv::Mat& image, const EncodeSettings& settings, int fd, std::string* why) {
  const cv::Mat pixels = JpegPixels(image, settings.jpegBackground);
  const Bytes exif = ExifOf(pixels, settings.metadata);
  FdWriter writer(fd);
  // As large as the writer's own buffer, so each full one goes straight to the descriptor without
  // being copied again.
  JpegDestination destination{{}, &writer, Bytes(kBufferBytes)};
  destination.manager.init_destination = JpegInit;
  destination.manager.empty_output_buffer = JpegEmpty;
  destination.manager.term_destination = JpegTerminate;
  JpegErrors errors{};
  jpeg_compress_struct c{};
  // Fills in the default handlers, so the two replacements must follow it.
  c.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegError;
  errors.manager.emit_message = JpegMessage;
  jpeg_create_compress(&c);
  // Set after jpeg_create_compress, which clears the struct except for its error manager.
  c.dest = &destination.manager;
  const bool encoded = WriteJpeg(&c, &errors, pixels, std::clamp(settings.jpegQuality, 1, 100), settings.metadata, exif);
  // Reached after success and failure alike, and frees what libjpeg allocated.
  jpeg_destroy_compress(&c);
  if (!writer.Flush() || writer.error() != 0) {
    *why = WriteFailure(writer.error());
    return false;
  }
  if (!encoded) *why = std::string("cannot be encoded (") + errors.message + ")";
  return encoded;
}

bool EncodeTiff(const cv::Mat& image, const EncodeSettings& settings, int fd, std::string* why) {
  const int channels = image.channels();
  const int sampleBits = image.depth() == CV_16U ? 16 : 8;
  const size_t rowBytes = size_t(image.cols) * size_t(channels) * size_t(sampleBits / 8);
  const uint64_t dataBytes = uint64_t(rowBytes) * uint64_t(image.rows);
  // Whole rows up to the buffer size, at least one. A row of 15000 bytes gives 17 rows per strip,
  // and 3500 rows make 206 strips, the last with 15 rows.
  const uint32_t rowsPerStrip = uint32_t(std::max<size_t>(1, kBufferBytes / rowBytes));
  const uint32_t strips = (uint32_t(image.rows) + rowsPerStrip - 1) / rowsPerStrip;
  // TIFF offsets have 32 bits, so the sum is made in 64. Each strip costs 8 bytes in the
  // directory: a 4-byte offset and a 4-byte length.
  if (dataBytes + 65536 + uint64_t(strips) * 8 > UINT32_MAX) {
    *why = "cannot be encoded (too large for a TIFF file)";
    return false;
  }

  TiffDirectory primary;
  primary.AddLongs(256, {uint32_t(image.cols)});
  primary.AddLongs(257, {uint32_t(image.rows)});
  // One bit depth per channel; an initializer list can't take its length at run time, hence the
  // cases.
  switch (channels) {
    case 1: primary.AddShorts(258, {uint16_t(sampleBits)}); break;
    case 2: primary.AddShorts(258, {uint16_t(sampleBits), uint16_t(sampleBits)}); break;
    case 3: primary.AddShorts(258, {uint16_t(sampleBits), uint16_t(sampleBits), uint16_t(sampleBits)}); break;
    default:
      primary.AddShorts(258, {uint16_t(sampleBits), uint16_t(sampleBits), uint16_t(sampleBits), uint16_t(sampleBits)});
  }
  primary.AddShorts(259, {1});
  // 2 is RGB, 1 is grey with zero as black.
  primary.AddShorts(262, {uint16_t(channels >= 3 ? 2 : 1)});
  std::vector<uint32_t> offsets, counts;
  for (uint32_t s = 0; s < strips; ++s) {
    const uint32_t rows = std::min(rowsPerStrip, uint32_t(image.rows) - s * rowsPerStrip);
    // Pixels start after the 8-byte header. The product is made in 64 bits before narrowing; with
    // the rows above, strip 1 begins at 8 + 17 * 15000 = 255008.
    offsets.push_back(8 + uint32_t(uint64_t(s) * rowsPerStrip * rowBytes));
    counts.push_back(uint32_t(rows * rowBytes));
  }
  primary.AddLongs(273, offsets);
  primary.AddShorts(274, {1});
  primary.AddShorts(277, {uint16_t(channels)});
  primary.AddLongs(278, {rowsPerStrip});
  primary.AddLongs(279, counts);
  primary.AddShorts(284, {1});
  if (HasAlpha(image)) primary.AddShorts(338, {2});  // unassociated alpha
  const ImageMetadata* metadata = settings.metadata;
  TiffDirectory exifDirectory;
  bool hasExif = false;
  if (metadata != nullptr) {
    if (metadata->pixelsPerInch) {
      primary.AddRational(282, (*metadata->pixelsPerInch)[0]);
      primary.AddRational(283, (*metadata->pixelsPerInch)[1]);
      // 2 says the two resolutions are per inch.
      primary.AddShorts(296, {2});
    }
    if (!metadata->xmp.empty()) primary.Add(700, 1, uint32_t(metadata->xmp.size()), metadata->xmp);
    if (!metadata->iccProfile.empty())
      primary.Add(34675, 7, uint32_t(metadata->iccProfile.size()), metadata->iccProfile);
    const TiffExifTags tags = TiffTagsFromExif(ExifOf(image, metadata));
    for (const TiffEntry& e : tags.primary)
      if (!primary.Has(e.tag)) primary.Add(e.tag, e.type, e.count, e.value);
    for (const TiffEntry& e : tags.exif) exifDirectory.Add(e.tag, e.type, e.count, e.value);
    hasExif = !tags.exif.empty();
  }
  // The pixels come first, so each directory's place is known before it is laid out.
  const uint32_t primaryAt = uint32_t((8 + dataBytes + 1) & ~uint64_t(1));
  // The placeholder goes in before Size() is taken, so its 12 bytes are counted; the real offset
  // replaces it two lines on.
  if (hasExif) primary.AddLongs(34665, {0});
  const uint32_t exifAt = primaryAt + uint32_t(primary.Size());
  if (hasExif) primary.SetLong(34665, exifAt);

  FdWriter writer(fd);
  // Little-endian mark, TIFF's 42 and the primary directory's offset, low byte first.
  const uint8_t header[8] = {'I', 'I', 42, 0, uint8_t(primaryAt), uint8_t(primaryAt >> 8), uint8_t(primaryAt >> 16),
                             uint8_t(primaryAt >> 24)};
  writer.Write(header, sizeof header);
  Bytes row(rowBytes);
  // Stops at the first write failure, as further rows would be converted for nothing.
  for (int y = 0; y < image.rows && writer.error() == 0; ++y) {
    // A header over `row`: size and type match the result, so OpenCV writes into that memory
    // instead of allocating its own.
    cv::Mat target(1, image.cols, image.type(), row.data());
    if (channels == 3) cv::cvtColor(image.row(y), target, cv::COLOR_BGR2RGB);
    else if (channels == 4) cv::cvtColor(image.row(y), target, cv::COLOR_BGRA2RGBA);
    else image.row(y).copyTo(target);
    writer.Write(row.data(), row.size());
  }
  if ((8 + dataBytes) % 2 != 0) writer.Write("", 1);
  // Must get the same offset as in the header, and no entry may be added after Size() was used for
  // exifAt.
  const Bytes primaryBytes = primary.Layout(primaryAt);
  writer.Write(primaryBytes.data(), primaryBytes.size());
  if (hasExif) {
    const Bytes exifBytes = exifDirectory.Layout(exifAt);
    writer.Write(exifBytes.data(), exifBytes.size());
  }
  // Also catches a failure that ended the row loop early.
  if (!writer.Flush()) {
    *why = WriteFailure(writer.error());
    return false;
  }
  return true;
}

}  // namespace sheetsplit::codec
