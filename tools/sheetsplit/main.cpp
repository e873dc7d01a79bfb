// sheetsplit: runs the GathrixAuto plug-in, unchanged, on scanned sheets. Each
// scan goes through the plug-in in a fresh emulated host; the host's detection,
// crop and save are done on the scan's real pixels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/sheetsplit/host_side.h"

namespace {

constexpr int kExitDone = 0, kExitSomeFailed = 1, kExitUsage = 2;

constexpr const char* kUsage =
    "usage: sheetsplit [options] SCAN...\n"
    "Finds the photographs on each scanned sheet and writes each one, cropped and\n"
    "level, into the output folder as <scan>-01.png, <scan>-02.png, ...\n"
    "\n"
    "  --out DIR          folder for the photographs (default: the current folder)\n"
    "  --format F         png (default), jpeg or tiff\n"
    "  --overwrite        replace files that already exist\n"
    "  --preview PATH     write the outlines found, drawn on the scan, as PNG; with\n"
    "                     several scans PATH must be a folder\n"
    "  --report json      print what was found and written as JSON\n"
    "  --keep-open        run the plug-in's extract mode: the photographs stay open\n"
    "                     in the host and are listed, nothing is saved\n"
    "  --alt              hold the Alt key: the largest photograph only\n"
    "  --working-size PX  longest side of the copy photographs are found on (1000)\n"
    "  --contrast N       how far from the sheet's colour, in noise spreads, counts\n"
    "                     as photograph (5)\n"
    "  --min-area F       smallest photograph as a share of the sheet (0.004)\n"
    "Exit status: 0 all scans done, 1 some failed, 2 bad usage.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "sheetsplit: %s\n%s", problem, kUsage);
  return kExitUsage;
}

bool ParseNumber(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= lo && value <= hi)) return false;
  *out = value;
  return true;
}

void PrintText(const sheetsplit::ScanOutcome& o, bool keepOpen) {
  std::printf("%s: %zu photograph%s\n", o.scan.string().c_str(), o.photos.size(), o.photos.size() == 1 ? "" : "s");
  for (size_t i = 0; i < o.photos.size(); ++i) {
    const sheetsplit::PhotoOutcome& p = o.photos[i];
    std::printf("  %2zu: %d x %d px, turned %.3f degrees", i + 1, p.sizePx.width, p.sizePx.height,
                p.crop ? p.crop->angleDegrees : 0.0);
    if (p.written) std::printf(", %s", p.written->string().c_str());
    else if (keepOpen && p.open) std::printf(", open as document %d \"%s\"", int(p.document), p.documentName.c_str());
    else std::printf(", not written");
    std::printf("\n");
  }
  if (o.preview) std::printf("  preview: %s\n", o.preview->string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  sheetsplit::RunOptions options;
  bool json = false;
  std::vector<std::filesystem::path> scans;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      scans.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitDone;
    } else if (arg == "--out") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return Usage("--out needs a folder");
      options.outputFolder = v;
    } else if (arg == "--format") {
      const char* v = value();
      const auto format = v != nullptr ? sheetsplit::ParseImageFormat(v) : std::nullopt;
      if (!format) return Usage("--format must be png, jpeg or tiff");
      options.format = *format;
    } else if (arg == "--overwrite") {
      options.overwrite = true;
    } else if (arg == "--preview") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return Usage("--preview needs a file or a folder");
      options.previewFile = std::filesystem::path(v);
    } else if (arg == "--report") {
      const char* v = value();
      if (v == nullptr || std::strcmp(v, "json") != 0) return Usage("--report takes json");
      json = true;
    } else if (arg == "--keep-open") {
      options.saveAndClose = false;
    } else if (arg == "--alt") {
      options.altKeyDown = true;
    } else if (arg == "--working-size" || arg == "--contrast" || arg == "--min-area") {
      const char* v = value();
      double number = 0;
      if (arg == "--working-size") {
        if (v == nullptr || !ParseNumber(v, 200, 8000, &number)) return Usage("--working-size takes 200 to 8000");
        options.detection.workingSidePx = int(number);
      } else if (arg == "--contrast") {
        if (v == nullptr || !ParseNumber(v, 1, 50, &number)) return Usage("--contrast takes 1 to 50");
        options.detection.contrastSigmas = number;
      } else {
        if (v == nullptr || !ParseNumber(v, 0, 0.5, &number)) return Usage("--min-area takes 0 to 0.5");
        options.detection.minAreaFraction = number;
      }
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (scans.empty()) return Usage("no scan given");

  std::error_code ec;
  if (options.previewFile && scans.size() > 1 && !std::filesystem::is_directory(*options.previewFile, ec))
    return Usage("--preview must name an existing folder when there are several scans");
  if (options.saveAndClose && !std::filesystem::is_directory(options.outputFolder, ec)) {
    std::filesystem::create_directories(options.outputFolder, ec);
    if (ec) {
      std::fprintf(stderr, "sheetsplit: %s: the output folder cannot be made (%s)\n",
                   options.outputFolder.string().c_str(), ec.message().c_str());
    }
  }

  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  std::set<std::filesystem::path> written;
  std::vector<sheetsplit::ScanOutcome> outcomes;
  int failed = 0;
  for (size_t i = 0; i < scans.size(); ++i) {
    if (terminal) std::fprintf(stderr, "sheetsplit: [%zu/%zu] %s\n", i + 1, scans.size(), scans[i].string().c_str());
    sheetsplit::ScanOutcome outcome = sheetsplit::RunScan(scans[i], options, &written);
    for (const sheetsplit::HostAlert& alert : outcome.alerts)
      std::fprintf(stderr, "sheetsplit: %s: the plug-in says: %s (code %d)\n", outcome.scan.string().c_str(),
                   alert.text.c_str(), int(alert.code));
    if (!outcome.error.empty()) std::fprintf(stderr, "sheetsplit: %s\n", outcome.error.c_str());
    for (const std::string& problem : outcome.hostProblems)
      std::fprintf(stderr, "sheetsplit: %s: host: %s\n", outcome.scan.string().c_str(), problem.c_str());
    if (!outcome.ok()) ++failed;
    // A scan that never reached the plug-in has only its error line.
    if (!json && !(outcome.photos.empty() && !outcome.error.empty()))
      PrintText(outcome, !options.saveAndClose);
    outcomes.push_back(std::move(outcome));
  }
  if (json) {
    std::printf("%s\n", sheetsplit::ReportJson(outcomes).c_str());
  } else if (options.saveAndClose) {
    const std::filesystem::path where = std::filesystem::absolute(options.outputFolder, ec);
    std::printf("photographs written to %s\n", (ec ? options.outputFolder : where).string().c_str());
  }
  return failed == 0 ? kExitDone : kExitSomeFailed;
}
