// sheetsplit-gen: writes a sample sheet and its truth: composed from the real
// photographs in a folder (--photos DIR), or drawn from shapes and gradients.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/sheetsplit/compose/compose.h"
#include "tools/sheetsplit/imaging.h"

namespace {

namespace fs = std::filesystem;

// Goes to stdout with exit code 0 when help is asked for, and to stderr with exit code 2 when
// there is no output name or an option is unknown or badly given. The ranges and defaults it
// quotes are repeated by hand from the parser and from Request, so a change there needs one here.
constexpr const char* kUsage =
    "usage: sheetsplit-gen --photos DIR [--case NAME | --random] [--dpi N] [--seed N] [--ideal]\n"
    "                      [--overwrite] SHEET.png|.jpg|.tif\n"
    "       sheetsplit-gen --list-cases\n"
    "       sheetsplit-gen [--seed N] [--size WxH | --a4-600dpi] [--count N] [--white-borders N]\n"
    "                      [--lid-shadow] [--dark] [--overwrite] SHEET.png|.jpg|.tif\n"
    "Writes the sheet and SHEET.truth.json beside it; --ideal also writes each print\n"
    "cut out level as SHEET.print-NN.png. With --photos the sheet is composed from the\n"
    "photographs in DIR as the named case (default: plain) at the dpi (default 300);\n"
    "--random composes a random sheet from the seed. Without it the photographs are\n"
    "synthetic (--count of them, default 5).\n";

// Takes a whole decimal number within [lo, hi] and leaves *out alone on failure. Text without
// digits fails on end == text, and "12x" fails because end stops at the x. A number too large for
// long comes back from strtol as the largest or smallest long, which the callers' narrow ranges
// reject.
bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < lo || value > hi) return false;
  *out = value;
  return true;
}

// Digits and nothing else: "-3" and the empty string are not numbers here, so --photos treats them
// as folder names.
bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Reports its own failure on stderr, so a caller just has to turn false into exit code 1.
bool WriteText(const std::string& text, const fs::path& path, bool overwrite) {
  const sheetsplit::WriteResult written =
      sheetsplit::WriteFileBytes(std::vector<uint8_t>(text.begin(), text.end()), path, overwrite);
  if (!written.ok()) std::fprintf(stderr, "sheetsplit-gen: %s\n", written.error.c_str());
  return written.ok();
}

// What the command line asked for. A set photos field selects Compose, otherwise Generate runs and
// caseName, random, dpi and ideal go unread. The seed inside synthetic serves both ways.
struct Request {
  sheetsplit::GeneratorOptions synthetic;
  std::optional<fs::path> photos;
  std::string caseName = "plain";
  bool random = false;
  int dpi = 300;
  bool ideal = false;
  bool overwrite = false;
  std::string output;
};

int Compose(const Request& request, const fs::path& path, sheetsplit::ImageFormat format) {
  namespace compose = sheetsplit::compose;
  // The folder is read before the case name is looked up, so an empty folder is reported first,
  // with exit code 1. An unknown case is a usage error and gives 2.
  const compose::PhotoLibrary library = compose::PhotoLibrary::FromFolders({*request.photos});
  if (library.empty()) {
    std::fprintf(stderr, "sheetsplit-gen: %s: no photographs (PNG or JPEG, 280 pixels a side or more)\n",
                 request.photos->string().c_str());
    return 1;
  }
  // Null when no case has this name. That matters just when the named case is used: with --random
  // the lookup result is ignored, so the name is then not checked.
  const compose::SheetCase* named = compose::FindSheetCase(request.caseName);
  const compose::SheetCase randomCase = compose::RandomSheetCase(request.synthetic.seed);
  if (!request.random && named == nullptr) {
    std::fprintf(stderr, "sheetsplit-gen: no case named %s (see --list-cases)\n", request.caseName.c_str());
    return 2;
  }
  // *named is read solely when random is false, and the check above has then ruled out null. The
  // one seed both picks the random case and drives the composing.
  const compose::ComposedSheet sheet =
      compose::ComposeSheet(request.random ? randomCase : *named, request.dpi, request.synthetic.seed, library);
  const sheetsplit::WriteResult written = sheetsplit::WriteImageFile(sheet.image, path, format, request.overwrite);
  if (!written.ok()) {
    std::fprintf(stderr, "sheetsplit-gen: %s\n", written.error.c_str());
    return 1;
  }
  // Added to the whole name, extension included: scan.png gets scan.png.truth.json, so scan.png
  // and scan.jpg keep separate truths.
  const fs::path truthPath = path.string() + ".truth.json";
  if (!WriteText(compose::ComposedTruthJson(sheet) + "\n", truthPath, request.overwrite)) return 1;
  // Written paths go to stdout, one a line, and errors to stderr, so a script can read the list of
  // files.
  std::printf("%s\n%s\n", path.string().c_str(), truthPath.string().c_str());
  if (!request.ideal) return 0;
  for (size_t i = 0; i < sheet.prints.size(); ++i) {
    char suffix[32];
    // Numbered from 1 and padded to two digits: index 0 gives .print-01.png. The buffer holds even
    // a 20-digit number: 7 + 20 + 4 characters and the closing zero make 32.
    std::snprintf(suffix, sizeof suffix, ".print-%02zu.png", i + 1);
    const fs::path idealPath = path.string() + suffix;
    // PNG whatever the sheet's own format, so the level cut-outs take no loss from compression.
    // The first failure ends the run and the files written before it stay.
    const sheetsplit::WriteResult idealWritten =
        sheetsplit::WriteImageFile(sheet.prints[i].ideal, idealPath, sheetsplit::ImageFormat::kPng, request.overwrite);
    if (!idealWritten.ok()) {
      std::fprintf(stderr, "sheetsplit-gen: %s\n", idealWritten.error.c_str());
      return 1;
    }
    std::printf("%s\n", idealPath.string().c_str());
  }
  return 0;
}

// The synthetic counterpart of Compose, with the same order: sheet, then truth, then the two
// paths. Of the request it reads just synthetic and overwrite.
int Generate(const Request& request, const fs::path& path, sheetsplit::ImageFormat format) {
  const sheetsplit::GeneratedSheet sheet = sheetsplit::GenerateSheet(request.synthetic);
  const sheetsplit::WriteResult written = sheetsplit::WriteImageFile(sheet.image, path, format, request.overwrite);
  if (!written.ok()) {
    std::fprintf(stderr, "sheetsplit-gen: %s\n", written.error.c_str());
    return 1;
  }
  const fs::path truthPath = path.string() + ".truth.json";
  // The options go along because the seed and the shadow and dark flags are taken from them, not
  // from the sheet.
  if (!WriteText(sheetsplit::TruthJson(sheet, request.synthetic) + "\n", truthPath, request.overwrite)) return 1;
  std::printf("%s\n%s\n", path.string().c_str(), truthPath.string().c_str());
  return 0;
}

}  // namespace

// Arguments are taken left to right, so a repeated option overrides the earlier one and --help or
// --list-cases ends the run where it stands. Nothing is drawn or written until the whole line has
// parsed.
int main(int argc, char** argv) {
  Request request;
  sheetsplit::GeneratorOptions& options = request.synthetic;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long value = 0;
    // Moves i on, so the value is not read again as an option. It gives null at the end of the
    // line, and takes a value that starts with a dash as it is.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--seed") {
      const char* v = next();
      char* end = nullptr;
      // The comma stores the seed first and then tests what follows the digits, so "12x" is
      // refused. A null v ends the test before strtoull can read it.
      if (v == nullptr || (options.seed = std::strtoull(v, &end, 10), *end != '\0')) {
        std::fprintf(stderr, "sheetsplit-gen: --seed needs a number\n%s", kUsage);
        return 2;
      }
    } else if (arg == "--size") {
      const char* v = next();
      int w = 0, h = 0;
      // The lower bound is the same 64 that GenerateSheet enforces, so an accepted size is drawn
      // as given.
      if (v == nullptr || std::sscanf(v, "%dx%d", &w, &h) != 2 || w < 64 || h < 64 || w > 20000 || h > 20000) {
        std::fprintf(stderr, "sheetsplit-gen: --size needs WxH, 64 to 20000 a side\n%s", kUsage);
        return 2;
      }
      options.widthPx = w, options.heightPx = h;
    } else if (arg == "--a4-600dpi") {
      // A4 is 210 by 297 mm: 210 / 25.4 * 600 is about 4960 and 297 / 25.4 * 600 about 7016. It
      // sets the same fields as --size, so the later of the two wins.
      options.widthPx = 4960, options.heightPx = 7016;
    } else if (arg == "--photos") {
      const char* v = next();
      // A number that names no folder is the synthetic sheet's count, as
      // scripts written for the synthetic sheets pass it.
      std::error_code error;
      // A folder wins over a number, so a folder named 5 is read as photographs. Without one, "5"
      // sets the count and leaves photos unset, which keeps the sheet synthetic. The error
      // argument stops is_directory from throwing, and a path it cannot examine counts as no
      // folder.
      if (v != nullptr && IsNumber(v) && !fs::is_directory(v, error)) {
        if (!ParseInt(v, 0, 20, &value)) {
          std::fprintf(stderr, "sheetsplit-gen: --photos needs a folder\n%s", kUsage);
          return 2;
        }
        options.photoCount = int(value);
      } else if (v == nullptr || !fs::is_directory(v, error)) {
        std::fprintf(stderr, "sheetsplit-gen: --photos needs a folder of photographs\n%s", kUsage);
        return 2;
      } else {
        request.photos = fs::path(v);
      }
    } else if (arg == "--count" || arg == "--white-borders") {
      const char* v = next();
      // Zero is accepted: a count of 0 gives bare paper.
      if (v == nullptr || !ParseInt(v, 0, 20, &value)) {
        std::fprintf(stderr, "sheetsplit-gen: %s needs a number from 0 to 20\n%s", arg.c_str(), kUsage);
        return 2;
      }
      (arg == "--count" ? options.photoCount : options.whiteBorders) = int(value);
    } else if (arg == "--case") {
      const char* v = next();
      if (v == nullptr) {
        std::fprintf(stderr, "sheetsplit-gen: --case needs a name (see --list-cases)\n%s", kUsage);
        return 2;
      }
      request.caseName = v;
    } else if (arg == "--dpi") {
      const char* v = next();
      if (v == nullptr || !ParseInt(v, 50, 2400, &value)) {
        std::fprintf(stderr, "sheetsplit-gen: --dpi needs a number from 50 to 2400\n%s", kUsage);
        return 2;
      }
      request.dpi = int(value);
    } else if (arg == "--random") {
      request.random = true;
    } else if (arg == "--ideal") {
      request.ideal = true;
    } else if (arg == "--list-cases") {
      for (const auto& c : sheetsplit::compose::SheetCases()) std::printf("%-28s %s\n", c.name.c_str(), c.what.c_str());
      return 0;
    } else if (arg == "--lid-shadow") {
      options.lidShadow = true;
    } else if (arg == "--dark") {
      options.darkSheet = true;
    } else if (arg == "--overwrite") {
      request.overwrite = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      // Tested after the known options, so whatever still starts with a dash is an error and not a
      // file name.
      std::fprintf(stderr, "sheetsplit-gen: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (request.output.empty()) {
      request.output = arg;
    } else {
      std::fprintf(stderr, "sheetsplit-gen: one output file only\n%s", kUsage);
      return 2;
    }
  }
  if (request.output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const fs::path path(request.output);
  std::string extension = path.extension().string();
  // Lets SCAN.PNG pass as png. The cast is needed because tolower is undefined for negative char
  // values other than EOF.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  // extension() keeps its dot, so ".png" becomes "png". A name without an extension must skip
  // substr(1), which throws on an empty string.
  const auto format = sheetsplit::ParseImageFormat(extension.empty() ? "" : extension.substr(1));
  if (!format) {
    std::fprintf(stderr, "sheetsplit-gen: %s: the name must end in .png, .jpg or .tif\n", request.output.c_str());
    return 2;
  }
  // The exit code is the chosen function's own: 0 for success, 1 for a failed read or write, 2 for
  // an unknown case.
  return request.photos ? Compose(request, path, *format) : Generate(request, path, *format);
}
