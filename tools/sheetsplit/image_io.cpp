/*
 * Finds an encoded image's dimensions without decoding it, and checks that the file is complete.
 * ParseImageHeader picks a parser by the leading magic bytes, and that parser walks its format's
 * own structure through the shared byte readers. A parser answers with an ImageHeader, or with
 * nothing and a one-line reason. LoadImageFile stands apart: it passes the path to LoadScan and
 * keeps the first page's pixels.
 */
#include <algorithm>
#include <cstring>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

using Bytes = std::vector<uint8_t>;

// None of the four readers checks bounds: the caller must first know that the two or four bytes
// from `at` are there.
uint32_t Big16(const Bytes& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }
uint32_t Big32(const Bytes& b, size_t at) { return Big16(b, at) << 16 | Big16(b, at + 2); }
uint32_t Little16(const Bytes& b, size_t at) { return uint32_t(b[at + 1]) << 8 | b[at]; }
uint32_t Little32(const Bytes& b, size_t at) { return Little16(b, at + 2) << 16 | Little16(b, at); }

bool StartsWith(const Bytes& b, std::initializer_list<uint8_t> prefix) {
  if (b.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), b.begin());
}

// Walks the chunks up to IEND: a file cut short loses IEND, or leaves a chunk
// running past the end.
std::optional<ImageHeader> ParsePng(const Bytes& b, std::string* reason) {
  // 33 bytes are the 8-byte signature and a whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC),
  // so the reads up to byte 23 stay inside.
  if (b.size() < 33 || Big32(b, 8) != 13 || std::memcmp(&b[12], "IHDR", 4) != 0) {
    *reason = "damaged PNG header";
    return std::nullopt;
  }
  // Clamped so that a huge value cannot turn negative as an int: 0xFFFFFFFF becomes 2147483647,
  // not -1.
  ImageHeader header{"PNG", int(std::min<uint32_t>(Big32(b, 16), INT32_MAX)),
                     int(std::min<uint32_t>(Big32(b, 20), INT32_MAX))};
  size_t at = 8;
  while (at + 12 <= b.size()) {
    const uint64_t length = Big32(b, at);
    if (std::memcmp(&b[at + 4], "IEND", 4) == 0) return header;
    // Length, type and CRC take 12 bytes besides the data: IHDR moves `at` from 8 to 8 + 12 + 13 =
    // 33. A length past the end stops the loop, which reports truncation.
    at += 12 + length;
  }
  *reason = "truncated PNG (no end chunk)";
  return std::nullopt;
}

// C4, C8 and CC lie in the range but are no frame headers (Huffman tables, reserved, arithmetic
// conditioning).
bool IsJpegFrameMarker(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the segments, and the entropy-coded data after each scan, up to EOI.
std::optional<ImageHeader> ParseJpeg(const Bytes& b, std::string* reason) {
  std::optional<ImageHeader> header;
  size_t at = 2;
  while (true) {
    while (at < b.size() && b[at] == 0xFF && at + 1 < b.size() && b[at + 1] == 0xFF) ++at;  // fill bytes
    if (at + 2 > b.size()) break;
    if (b[at] != 0xFF) {
      *reason = "damaged JPEG (bad marker)";
      return std::nullopt;
    }
    const uint8_t marker = b[at + 1];
    if (marker == 0xD9) {
      // An end marker before any frame header is a failure, since there are no dimensions to
      // return.
      if (!header) break;
      return header;
    }
    // These markers stand alone, with no length field to read.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 4 > b.size()) break;
    const size_t length = Big16(b, at + 2);
    // The length counts its own two bytes but not the marker, hence the minimum of 2 and the next
    // segment at `at + 2 + length`.
    if (length < 2 || at + 2 + length > b.size()) break;
    if (IsJpegFrameMarker(marker)) {
      if (length < 7) {
        *reason = "damaged JPEG frame header";
        return std::nullopt;
      }
      // The frame header holds the precision byte, then height, then width.
      header = ImageHeader{"JPEG", int(Big16(b, at + 7)), int(Big16(b, at + 5))};
    }
    at += 2 + length;
    if (marker == 0xDA) {
      // Entropy-coded data: a 0xFF is followed by a stuffed 0x00 or a restart
      // marker; anything else is the next segment.
      while (at + 1 < b.size() &&
             !(b[at] == 0xFF && b[at + 1] != 0x00 && !(b[at + 1] >= 0xD0 && b[at + 1] <= 0xD7)))
        ++at;
    }
  }
  *reason = header ? "truncated JPEG (no end of image)" : "damaged JPEG (no frame header)";
  return std::nullopt;
}

// Reads the first directory: width, length, and that every strip or tile it
// points to lies inside the file.
std::optional<ImageHeader> ParseTiff(const Bytes& b, std::string* reason) {
  const bool little = b[0] == 'I';
  auto u16 = [&](size_t at) { return little ? Little16(b, at) : Big16(b, at); };
  auto u32 = [&](size_t at) { return little ? Little32(b, at) : Big32(b, at); };
  const size_t ifd = u32(4);
  if (ifd + 2 > b.size()) {
    *reason = "truncated TIFF (no image directory)";
    return std::nullopt;
  }
  const size_t entries = u16(ifd);
  if (ifd + 2 + entries * 12 > b.size()) {
    *reason = "truncated TIFF (image directory cut short)";
    return std::nullopt;
  }
  uint64_t width = 0, height = 0;
  struct Array { uint32_t type = 0, count = 0, value = 0; size_t entry = 0; };
  Array offsets, counts;
  auto valueAt = [&](const Array& a, uint32_t i) -> uint64_t {
    const size_t size = a.type == 3 ? 2 : 4;
    // Values that fit in four bytes sit in the entry itself; otherwise the field is their offset.
    // Two SHORTs (4 bytes) are read at entry + 8 and + 10, three (6 bytes) at `value`.
    const size_t base = a.count * size <= 4 ? a.entry + 8 : a.value;
    const size_t at = base + i * size;
    // UINT64_MAX can stand for "outside the file" because a real value has at most 32 bits.
    if (at + size > b.size()) return UINT64_MAX;
    return a.type == 3 ? u16(at) : u32(at);
  };
  for (size_t i = 0; i < entries; ++i) {
    const size_t e = ifd + 2 + i * 12;
    const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    // A single SHORT fills only the field's first two bytes; read as 32 bits in a big-endian file,
    // 1200 would come out as 78643200.
    const uint32_t value = type == 3 && count == 1 ? u16(e + 8) : u32(e + 8);
    if (tag == 256) width = value;
    if (tag == 257) height = value;
    if (tag == 273 || tag == 324) offsets = {type, count, u32(e + 8), e};
    if (tag == 279 || tag == 325) counts = {type, count, u32(e + 8), e};
  }
  // Each offset is paired with the length at the same index, so both arrays must be equally long.
  if (width == 0 || height == 0 || offsets.count == 0 || offsets.count != counts.count) {
    *reason = "damaged TIFF (no dimensions or strips)";
    return std::nullopt;
  }
  for (uint32_t i = 0; i < offsets.count; ++i) {
    const uint64_t start = valueAt(offsets, i), length = valueAt(counts, i);
    if (start == UINT64_MAX || length == UINT64_MAX || start + length > b.size()) {
      *reason = "truncated TIFF (image data cut short)";
      return std::nullopt;
    }
  }
  return ImageHeader{"TIFF", int(std::min<uint64_t>(width, INT32_MAX)), int(std::min<uint64_t>(height, INT32_MAX))};
}

std::optional<ImageHeader> ParseBmp(const Bytes& b, std::string* reason) {
  if (b.size() < 26 || Little32(b, 2) > b.size()) {
    *reason = "truncated BMP";
    return std::nullopt;
  }
  const int32_t width = int32_t(Little32(b, 18)), height = int32_t(Little32(b, 22));
  // A negative height means rows stored top-down. It is widened before negating because -INT32_MIN
  // does not fit in 32 bits.
  const int64_t h = height < 0 ? -int64_t(height) : height;
  return ImageHeader{"BMP", width < 0 ? INT32_MAX : width, int(std::min<int64_t>(h, INT32_MAX))};
}

}  // namespace

std::optional<ImageHeader> ParseImageHeader(const Bytes& b, std::string* reason) {
  if (StartsWith(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ParsePng(b, reason);
  if (StartsWith(b, {0xFF, 0xD8, 0xFF})) return ParseJpeg(b, reason);
  if (StartsWith(b, {'I', 'I', 42, 0}) || StartsWith(b, {'M', 'M', 0, 42})) {
    if (b.size() < 8) {
      *reason = "truncated TIFF";
      return std::nullopt;
    }
    return ParseTiff(b, reason);
  }
  if (StartsWith(b, {'B', 'M'})) return ParseBmp(b, reason);
  *reason = "not an image (PNG, JPEG, TIFF or BMP expected)";
  return std::nullopt;
}

LoadedImage LoadImageFile(const std::filesystem::path& path, int maxSidePx) {
  LoadedImage loaded;
  LoadedScan scan = LoadScan(path, {.reducedSidePx = 0, .maxSidePx = maxSidePx});
  if (!scan.ok()) {
    loaded.error = std::move(scan.error);
    return loaded;
  }
  // Relies on a successful scan having at least one page.
  loaded.pixels = std::move(scan.pages.front().pixels);
  return loaded;
}

}  // namespace sheetsplit
