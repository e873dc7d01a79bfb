// How a scan's name becomes the names of the files made from it.
#include <cstdio>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {

std::string SanitiseStem(std::string_view stem) {
  std::string safe;
  for (const char c : stem) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == ' ' || c == '+' || c == ',' || c == '(' || c == ')';
    safe += plain ? c : '_';
  }
  // A leading dot would hide the file, and "." or ".." would name a folder.
  const size_t first = safe.find_first_not_of(". ");
  safe = first == std::string::npos ? std::string() : safe.substr(first);
  while (!safe.empty() && (safe.back() == ' ' || safe.back() == '.')) safe.pop_back();
  if (safe.size() > 200) safe.resize(200);
  return safe.empty() ? "scan" : safe;
}

std::string PhotoFileName(std::string_view stem, int number, ImageFormat format) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "-%02d", number);
  return std::string(stem) + digits + FileExtension(format);
}

}  // namespace sheetsplit
