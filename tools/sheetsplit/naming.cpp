// How a scan's name becomes the names of the files made from it.
#include <cstdio>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

// The length of the well-formed UTF-8 sequence starting at `at`, or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceAt(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return i < s.size() ? uint8_t(s[i]) : uint8_t(0); };
  const uint8_t b0 = byte(at);
  if (b0 < 0x80) return 1;
  const auto follows = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return follows(at + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const uint8_t b1 = byte(at + 1);
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0)) return 0;
    return follows(at + 1) && follows(at + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const uint8_t b1 = byte(at + 1);
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90)) return 0;
    return follows(at + 1) && follows(at + 2) && follows(at + 3) ? 4 : 0;
  }
  return 0;
}

// C0 and C1 controls and DEL: they break terminals, logs and shells.
bool IsControl(std::string_view sequence) {
  const uint8_t b0 = uint8_t(sequence[0]);
  if (sequence.size() == 1) return b0 < 0x20 || b0 == 0x7F;
  return sequence.size() == 2 && b0 == 0xC2 && uint8_t(sequence[1]) < 0xA0;
}

}  // namespace

std::string SanitiseStem(std::string_view stem) {
  // Names are kept as they are, in any script; only what would leave the
  // folder, hide the file, garble a terminal or is not text at all is replaced.
  std::string safe;
  for (size_t at = 0; at < stem.size();) {
    const size_t length = Utf8SequenceAt(stem, at);
    if (length == 0) {
      safe += '_';
      ++at;
      continue;
    }
    const std::string_view sequence = stem.substr(at, length);
    const bool separator = sequence == "/" || sequence == "\\";
    safe += separator || IsControl(sequence) ? std::string_view("_") : sequence;
    at += length;
  }
  // A leading dot would hide the file, and "." or ".." would name a folder.
  const size_t first = safe.find_first_not_of(". ");
  safe = first == std::string::npos ? std::string() : safe.substr(first);
  while (!safe.empty() && (safe.back() == ' ' || safe.back() == '.')) safe.pop_back();
  // Room for the numbers and the extension under the usual 255-byte limit,
  // cut between characters.
  if (safe.size() > 200) {
    size_t cut = 200;
    while (cut > 0 && (uint8_t(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  return safe.empty() ? "scan" : safe;
}

std::string PhotoFileName(std::string_view stem, int number, ImageFormat format) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "-%02d", number);
  return std::string(stem) + digits + FileExtension(format);
}

std::string PageFileName(std::string_view stem, int page, int number, ImageFormat format) {
  if (page <= 0) return PhotoFileName(stem, number, format);
  char digits[32];
  std::snprintf(digits, sizeof digits, "-p%d-%02d", page, number);
  return std::string(stem) + digits + FileExtension(format);
}

}  // namespace sheetsplit
