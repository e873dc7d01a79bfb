// sheetsplit-gen: writes a synthetic sample sheet and its truth.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/sheetsplit/imaging.h"

namespace {

constexpr const char* kUsage =
    "usage: sheetsplit-gen [--seed N] [--size WxH | --a4-600dpi] [--photos N] [--white-borders N]\n"
    "                      [--lid-shadow] [--dark] [--overwrite] SHEET.png|.jpg|.tif\n"
    "Writes the sheet and SHEET.truth.json beside it.\n";

bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < lo || value > hi) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sheetsplit::GeneratorOptions options;
  bool overwrite = false;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long value = 0;
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--seed") {
      const char* v = next();
      char* end = nullptr;
      if (v == nullptr || (options.seed = std::strtoull(v, &end, 10), *end != '\0')) {
        std::fprintf(stderr, "sheetsplit-gen: --seed needs a number\n%s", kUsage);
        return 2;
      }
    } else if (arg == "--size") {
      const char* v = next();
      int w = 0, h = 0;
      if (v == nullptr || std::sscanf(v, "%dx%d", &w, &h) != 2 || w < 64 || h < 64 || w > 20000 || h > 20000) {
        std::fprintf(stderr, "sheetsplit-gen: --size needs WxH, 64 to 20000 a side\n%s", kUsage);
        return 2;
      }
      options.widthPx = w, options.heightPx = h;
    } else if (arg == "--a4-600dpi") {
      options.widthPx = 4960, options.heightPx = 7016;
    } else if (arg == "--photos" || arg == "--white-borders") {
      const char* v = next();
      if (v == nullptr || !ParseInt(v, 0, 20, &value)) {
        std::fprintf(stderr, "sheetsplit-gen: %s needs a number from 0 to 20\n%s", arg.c_str(), kUsage);
        return 2;
      }
      (arg == "--photos" ? options.photoCount : options.whiteBorders) = int(value);
    } else if (arg == "--lid-shadow") {
      options.lidShadow = true;
    } else if (arg == "--dark") {
      options.darkSheet = true;
    } else if (arg == "--overwrite") {
      overwrite = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "sheetsplit-gen: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (output.empty()) {
      output = arg;
    } else {
      std::fprintf(stderr, "sheetsplit-gen: one output file only\n%s", kUsage);
      return 2;
    }
  }
  if (output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::filesystem::path path(output);
  std::string extension = path.extension().string();
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  const auto format = sheetsplit::ParseImageFormat(extension.empty() ? "" : extension.substr(1));
  if (!format) {
    std::fprintf(stderr, "sheetsplit-gen: %s: the name must end in .png, .jpg or .tif\n", output.c_str());
    return 2;
  }

  const sheetsplit::GeneratedSheet sheet = sheetsplit::GenerateSheet(options);
  const sheetsplit::WriteResult written = sheetsplit::WriteImageFile(sheet.image, path, *format, overwrite);
  if (!written.ok()) {
    std::fprintf(stderr, "sheetsplit-gen: %s\n", written.error.c_str());
    return 1;
  }
  const std::filesystem::path truthPath = path.string() + ".truth.json";
  const std::string truth = sheetsplit::TruthJson(sheet, options) + "\n";
  const sheetsplit::WriteResult truthWritten =
      sheetsplit::WriteFileBytes(std::vector<uint8_t>(truth.begin(), truth.end()), truthPath, overwrite);
  if (!truthWritten.ok()) {
    std::fprintf(stderr, "sheetsplit-gen: %s\n", truthWritten.error.c_str());
    return 1;
  }
  std::printf("%s\n%s\n", path.string().c_str(), truthPath.string().c_str());
  return 0;
}
