// What a scan's file says beside its pixels: read where libvips does not read
// it (a PNG's pHYs, a TIFF's descriptive tags and EXIF directory), and made
// true of each photograph before it is written.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <libexif/exif-data.h>

#include "tools/sheetsplit/codec.h"

namespace sheetsplit::codec {
namespace {

constexpr double kMetresPerInch = 0.0254;

// IFD0 tags that describe the picture rather than lay out its pixels: a TIFF
// keeps them in its own directory, a JPEG or PNG in its EXIF block.
constexpr uint16_t kDescriptiveTags[] = {270, 271, 272, 305, 306, 315, 33432};
// The value of this tag is the file offset of the EXIF directory.
constexpr uint16_t kExifDirectoryTag = 34665;

// PNG stores its numbers with the high byte first; TiffPageExif also uses this for big-endian
// files.
uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A reader of a file's bytes at given offsets, for the few directories
// read here; a read past the end gives nothing.
class FileBytes {
 public:
  explicit FileBytes(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
  // `out` is resized even when the read fails, so callers must go by the result and not by the
  // size.
  bool Read(uint64_t at, size_t size, Bytes* out) {
    out->resize(size);
    if (!in_) return false;
    in_.clear();
    in_.seekg(std::streamoff(at));
    in_.read(reinterpret_cast<char*>(out->data()), std::streamsize(size));
    return size_t(in_.gcount()) == size;
  }

 private:
  std::ifstream in_;
};

// ---- libexif with our own allocator, so that a thumbnail it holds can be freed here.

void* Allocate(ExifLong size) { return std::calloc(size, 1); }
void* Reallocate(void* p, ExifLong size) { return std::realloc(p, size); }
void Free(void* p) { std::free(p); }

// Owns one libexif data object together with its allocator. The allocator is created first, as the
// data object is built with it, and released last.
struct ExifGuard {
  ExifMem* mem = exif_mem_new(Allocate, Reallocate, Free);
  ExifData* data = nullptr;
  ExifGuard() {
    data = exif_data_new_mem(mem);
    // The scan's tags as they are: nothing added, nothing dropped, the maker's
    // note left alone.
    exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(data, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  }
  ~ExifGuard() {
    if (data != nullptr) exif_data_unref(data);
    exif_mem_unref(mem);
  }
  ExifGuard(const ExifGuard&) = delete;
  ExifGuard& operator=(const ExifGuard&) = delete;

  Bytes Save() const {
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &saved, &size);
    Bytes bytes(saved, saved + size);
    // libexif took this buffer from the allocator above, so std::free is its match; the bytes have
    // been copied by now.
    std::free(saved);
    return bytes;
  }
};

// Adds without looking for an entry of the same tag, so callers that replace one remove the old
// one first. `value` must already be in the byte order of `exif`.
ExifEntry* AddEntry(ExifGuard& exif, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned long components,
                    const uint8_t* value, size_t size) {
  ExifEntry* entry = exif_entry_new_mem(exif.mem);
  entry->tag = tag;
  entry->format = format;
  entry->components = components;
  entry->size = unsigned(size);
  entry->data = static_cast<unsigned char*>(Allocate(ExifLong(std::max<size_t>(size, 1))));
  if (size > 0) std::memcpy(entry->data, value, size);
  exif_content_add_entry(exif.data->ifd[ifd], entry);
  // The directory holds its own reference, so this gives up ours and leaves the entry alive. The
  // returned pointer is good for as long as the entry stays in the directory.
  exif_entry_unref(entry);
  return entry;
}

void SetRationalPair(ExifGuard& exif, ExifTag tag, double value) {
  ExifContent* ifd0 = exif.data->ifd[EXIF_IFD_0];
  ExifEntry* entry = exif_content_get_entry(ifd0, tag);
  // An entry of another type, or with too few bytes for two 32-bit numbers, is replaced; writing
  // into it would run past its buffer.
  if (entry == nullptr || entry->format != EXIF_FORMAT_RATIONAL || entry->size < 8) {
    if (entry != nullptr) exif_content_remove_entry(ifd0, entry);
    uint8_t zero[8] = {};
    entry = AddEntry(exif, EXIF_IFD_0, tag, EXIF_FORMAT_RATIONAL, 1, zero, 8);
  }
  // Whole pixels per inch where the scan gave them, else to a thousandth.
  const double whole = std::round(value);
  // 300 becomes 300/1 and 299.72 becomes 299720/1000.
  const ExifRational r = std::abs(value - whole) < 1e-6 ? ExifRational{ExifLong(whole), 1}
                                                        : ExifRational{ExifLong(std::lround(value * 1000)), 1000};
  exif_set_rational(entry->data, exif_data_get_byte_order(exif.data), r);
}

void SetShort(ExifGuard& exif, ExifIfd ifd, ExifTag tag, uint16_t value) {
  ExifEntry* entry = exif_content_get_entry(exif.data->ifd[ifd], tag);
  if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->size < 2) {
    if (entry != nullptr) exif_content_remove_entry(exif.data->ifd[ifd], entry);
    uint8_t zero[2] = {};
    entry = AddEntry(exif, ifd, tag, EXIF_FORMAT_SHORT, 1, zero, 2);
  }
  exif_set_short(entry->data, exif_data_get_byte_order(exif.data), value);
}

// A dimension keeps the type the scan gave it where the value fits.
void SetDimension(ExifGuard& exif, ExifTag tag, int value) {
  ExifContent* ifd = exif.data->ifd[EXIF_IFD_EXIF];
  ExifEntry* entry = exif_content_get_entry(ifd, tag);
  // Corrects a dimension the scan stated, but does not add one it lacked.
  if (entry == nullptr) return;
  const ExifByteOrder order = exif_data_get_byte_order(exif.data);
  if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2 && value <= 0xFFFF)
    exif_set_short(entry->data, order, ExifShort(value));
  else if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4)
    exif_set_long(entry->data, order, ExifLong(value));
  else {
    // Reached, for instance, by a SHORT entry and a width of 70000, which does not fit into 16
    // bits: a LONG entry takes its place.
    exif_content_remove_entry(ifd, entry);
    uint8_t zero[4] = {};
    exif_set_long(AddEntry(exif, EXIF_IFD_EXIF, tag, EXIF_FORMAT_LONG, 1, zero, 4)->data, order, ExifLong(value));
  }
}

}  // namespace

std::optional<cv::Vec2d> PngPixelsPerInch(const std::filesystem::path& path) {
  FileBytes file(path);
  Bytes chunk;
  // The chunks before the first IDAT: pHYs must come before it.
  for (uint64_t at = 8; file.Read(at, 8, &chunk);) {
    // A chunk starts with a 4-byte length and a 4-byte type, and the first one follows the 8-byte
    // signature.
    const uint32_t length = Big32(chunk.data());
    if (std::memcmp(&chunk[4], "IDAT", 4) == 0 || std::memcmp(&chunk[4], "IEND", 4) == 0) break;
    if (std::memcmp(&chunk[4], "pHYs", 4) == 0 && length == 9) {
      Bytes body;
      // The ninth byte is the unit, and 1 means metre. With any other value the numbers give just
      // the pixels' aspect, so there is no resolution to report.
      if (!file.Read(at + 8, 9, &body) || body[8] != 1) return std::nullopt;
      // Whole pixels a metre cannot hold 600 pixels an inch exactly: a value
      // within the metre's rounding of a whole number is that number.
      auto perInch = [](uint32_t perMetre) {
        // 23622 pixels a metre are 599.9988 an inch, within 0.0127 of 600, and become 600; 3000 a
        // metre are 76.2 an inch and stay so.
        const double ppi = perMetre * kMetresPerInch, whole = std::round(ppi);
        return std::abs(ppi - whole) <= 0.5 * kMetresPerInch ? whole : ppi;
      };
      const double x = perInch(Big32(&body[0])), y = perInch(Big32(&body[4]));
      if (x <= 0 || y <= 0) return std::nullopt;
      return cv::Vec2d(x, y);
    }
    // Length, type and checksum take 12 bytes around the data: a 13-byte IHDR at 8 puts the next
    // chunk at 33. The 64-bit sum cannot wrap for a large length; the next read then fails and
    // ends the loop.
    at += 12 + uint64_t(length);
  }
  return std::nullopt;
}

std::optional<cv::Vec2d> ExifPixelsPerInch(const Bytes& exif) {
  if (exif.size() < 14) return std::nullopt;
  ExifGuard data;
  exif_data_load_data(data.data, exif.data(), unsigned(exif.size()));
  const ExifByteOrder order = exif_data_get_byte_order(data.data);
  ExifContent* ifd0 = data.data->ifd[EXIF_IFD_0];
  // A missing entry, a wrong type or a zero denominator gives 0, which the final check turns into
  // no resolution.
  auto rational = [&](ExifTag tag) -> double {
    const ExifEntry* e = exif_content_get_entry(ifd0, tag);
    if (e == nullptr || e->format != EXIF_FORMAT_RATIONAL || e->size < 8) return 0;
    const ExifRational r = exif_get_rational(e->data, order);
    return r.denominator == 0 ? 0 : double(r.numerator) / r.denominator;
  };
  const ExifEntry* unit = exif_content_get_entry(ifd0, EXIF_TAG_RESOLUTION_UNIT);
  const int unitCode = unit != nullptr && unit->format == EXIF_FORMAT_SHORT && unit->size >= 2
                           ? exif_get_short(unit->data, order)
                           : 2;  // inches when the unit is not given
  // Code 3 is centimetres: 118 a centimetre are 299.72 an inch. Other codes give 0 and so no
  // resolution, as the numbers then have no physical size.
  const double perUnit = unitCode == 3 ? 2.54 : unitCode == 2 ? 1.0 : 0.0;
  const double x = rational(EXIF_TAG_X_RESOLUTION) * perUnit, y = rational(EXIF_TAG_Y_RESOLUTION) * perUnit;
  if (x <= 0 || y <= 0) return std::nullopt;
  return cv::Vec2d(x, y);
}

// Falls back to 1, the upright position, when the tag is missing, malformed or outside 1 to 8.
int ExifOrientation(const Bytes& exif) {
  if (exif.size() < 14) return 1;
  ExifGuard data;
  exif_data_load_data(data.data, exif.data(), unsigned(exif.size()));
  const ExifEntry* e = exif_content_get_entry(data.data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (e == nullptr || e->format != EXIF_FORMAT_SHORT || e->size < 2) return 1;
  const int orientation = exif_get_short(e->data, exif_data_get_byte_order(data.data));
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Builds an EXIF block from one page of a TIFF, counting pages from 0. It follows the chain of
// directories to that page, then copies its descriptive tags and its EXIF directory into a fresh
// libexif object. The result is empty if the page does not exist or has none of these tags.
Bytes TiffPageExif(const std::filesystem::path& path, int page) {
  FileBytes file(path);
  Bytes head;
  if (!file.Read(0, 8, &head)) return {};
  const bool little = head[0] == 'I';
  auto u16 = [&](const uint8_t* p) { return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); };
  auto u32 = [&](const uint8_t* p) {
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : Big32(p);
  };
  // Bytes per item, indexed by an entry's type code: three items of type 5 take 24 bytes.
  constexpr size_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

  struct Entry { uint16_t tag, type; uint32_t count; Bytes value; };
  // One directory's entries with their values, read wherever they lie.
  auto readDirectory = [&](uint64_t at, uint64_t* next) {
    std::vector<Entry> entries;
    Bytes count, body, value;
    if (!file.Read(at, 2, &count)) return entries;
    const uint16_t n = u16(count.data());
    // An entry takes 12 bytes: tag 2, type 2, count 4, value 4. The 4 bytes after the last entry
    // are the offset of the next directory.
    if (!file.Read(at + 2, size_t(n) * 12 + 4, &body)) return entries;
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* e = &body[size_t(i) * 12];
      const uint16_t type = u16(e + 2);
      const uint32_t items = u32(e + 4);
      if (type == 0 || type >= std::size(kTypeSize)) continue;
      const uint64_t size = uint64_t(items) * kTypeSize[type];
      // Bounds the memory a single entry can claim, since the count comes straight from the file.
      if (size > (1u << 20)) continue;
      // Up to 4 bytes sit in the entry itself; a longer value leaves its offset there. Two SHORTs
      // fit, three need 6 bytes and lie elsewhere. The bytes stay in the file's order.
      if (size <= 4) value.assign(e + 8, e + 8 + size);
      else if (!file.Read(u32(e + 8), size_t(size), &value)) continue;
      entries.push_back({u16(e), type, items, value});
    }
    if (next != nullptr) *next = u32(&body[size_t(n) * 12]);
    return entries;
  };

  uint64_t directory = u32(&head[4]);
  // A directory that cannot be read leaves `next` at 0 and ends the walk. The page count bounds it
  // as well, so a chain that loops back on itself still ends.
  for (int p = 0; p < page && directory != 0; ++p) {
    uint64_t next = 0;
    readDirectory(directory, &next);
    directory = next;
  }
  if (directory == 0) return {};

  ExifGuard exif;
  // Set before entries are added: their bytes are copied as they stand in the file, and changing
  // the order later would make libexif convert them.
  exif_data_set_byte_order(exif.data, little ? EXIF_BYTE_ORDER_INTEL : EXIF_BYTE_ORDER_MOTOROLA);
  bool any = false;
  for (const Entry& e : readDirectory(directory, nullptr)) {
    if (e.tag == kExifDirectoryTag && (e.type == 4 || e.type == 13) && e.value.size() == 4) {
      for (const Entry& x : readDirectory(u32(e.value.data()), nullptr)) {
        // Pointers to further directories mean nothing once moved.
        if (x.tag == 0xA005) continue;
        AddEntry(exif, EXIF_IFD_EXIF, ExifTag(x.tag), ExifFormat(x.type), x.count, x.value.data(), x.value.size());
        any = true;
      }
    }
    if (std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), e.tag) != std::end(kDescriptiveTags)) {
      AddEntry(exif, EXIF_IFD_0, ExifTag(e.tag), ExifFormat(e.type), e.count, e.value.data(), e.value.size());
      any = true;
    }
  }
  return any ? exif.Save() : Bytes();
}

Bytes ExifForPhoto(const Bytes& exif, int widthPx, int heightPx, const std::optional<cv::Vec2d>& pixelsPerInch) {
  if (exif.size() < 14) return {};
  ExifGuard data;
  exif_data_load_data(data.data, exif.data(), unsigned(exif.size()));
  // Nothing could be read or there was nothing in it, so the photograph gets no EXIF block, not
  // even for its resolution.
  if (data.data->ifd[EXIF_IFD_0]->count == 0 && data.data->ifd[EXIF_IFD_EXIF]->count == 0) return {};
  // The thumbnail shows the whole sheet, not the photograph.
  std::free(data.data->data);
  // Cleared after the free, or libexif would release the thumbnail a second time and try to save
  // it.
  data.data->data = nullptr;
  data.data->size = 0;
  ExifContent* thumbnail = data.data->ifd[EXIF_IFD_1];
  while (thumbnail->count > 0) exif_content_remove_entry(thumbnail, thumbnail->entries[0]);

  // Orientation 1 tells viewers to turn nothing, so the pixels must already be upright when this
  // block is attached.
  if (exif_content_get_entry(data.data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION) != nullptr)
    SetShort(data, EXIF_IFD_0, EXIF_TAG_ORIENTATION, 1);
  SetDimension(data, EXIF_TAG_PIXEL_X_DIMENSION, widthPx);
  SetDimension(data, EXIF_TAG_PIXEL_Y_DIMENSION, heightPx);
  // Without a known resolution the scan's own tags stay as they are; with one, the unit is set to
  // inches along with both values so that they agree.
  if (pixelsPerInch) {
    SetRationalPair(data, EXIF_TAG_X_RESOLUTION, (*pixelsPerInch)[0]);
    SetRationalPair(data, EXIF_TAG_Y_RESOLUTION, (*pixelsPerInch)[1]);
    SetShort(data, EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT, 2);
  }
  return data.Save();
}

TiffExifTags TiffTagsFromExif(const Bytes& exif) {
  TiffExifTags tags;
  if (exif.empty()) return tags;
  ExifGuard data;
  exif_data_load_data(data.data, exif.data(), unsigned(exif.size()));
  // The TIFF written is little-endian; libexif turns every value round.
  exif_data_set_byte_order(data.data, EXIF_BYTE_ORDER_INTEL);
  // Copies the bytes out, so the lists remain valid after the ExifGuard is gone. They are sorted
  // because a TIFF directory must list its tags in ascending order.
  auto entries = [](ExifContent* content) {
    std::vector<TiffEntry> list;
    for (unsigned i = 0; i < content->count; ++i) {
      const ExifEntry* e = content->entries[i];
      list.push_back({uint16_t(e->tag), uint16_t(e->format), uint32_t(e->components),
                      Bytes(e->data, e->data + e->size)});
    }
    std::sort(list.begin(), list.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    return list;
  };
  // Only descriptive tags pass. Orientation and resolution are not among them, so the values
  // ExifForPhoto sets for those do not reach the TIFF through this list.
  for (TiffEntry& e : entries(data.data->ifd[EXIF_IFD_0]))
    if (std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), e.tag) != std::end(kDescriptiveTags))
      tags.primary.push_back(std::move(e));
  tags.exif = entries(data.data->ifd[EXIF_IFD_EXIF]);
  return tags;
}

}  // namespace sheetsplit::codec
