// The detection measured on sheets composed from real photographs: every named
// case at every resolution, each print's verdict and the totals; then what the
// detection costs on a 600-dpi A4 sheet against the whole sheetsplit run.
//
//   detection_bench [--photos DIR]... [--dpi 300,400,600,1200] [--case NAME]...
//                   [--seed N] [--repeat N] [--no-cost] [--cost-only] [--quiet] [--dump DIR]
//
// --dump writes, for every sheet with a print wrong, the sheet with the true
// and the detected outlines drawn on it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "tools/sheetsplit/codec.h"
#include "tools/sheetsplit/compose/compose.h"
#include "tools/sheetsplit/host_side.h"

namespace {

namespace fs = std::filesystem;
namespace compose = sheetsplit::compose;
using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a run cannot bend a figure.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Takes its own copy, since sorting would otherwise reorder the caller's runs. An even count gives
// the upper of the two middle values: {1, 2, 3, 4} gives 3. No values give 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Splits at commas. atoi skips leading spaces, so "300, 600" reads the same as "300,600".
std::vector<int> ParseList(const char* text) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::atoi(item.c_str()));
  return values;
}

// Sums verdicts over many sheets. Extra detections are counted apart from the prints, so they
// leave the percentage of prints right untouched but still fail the bench through the exit status.
struct Tally {
  int prints = 0, right = 0, extra = 0;
  void Add(const compose::SheetVerdict& v) {
    prints += int(v.prints.size());
    right += v.Right();
    extra += int(v.extraDetections.size());
  }
};

void PrintVerdicts(const compose::ComposedSheet& sheet, const compose::SheetVerdict& verdict, bool quiet) {
  for (const compose::PrintVerdict& v : verdict.prints) {
    // Quiet hides the right prints only; wrong prints and the line of extra detections below still
    // appear.
    if (quiet && v.right) continue;
    // The verdict holds the print's index from 0, which finds its recipe here; the report counts
    // from 1.
    const compose::ComposedPrint& p = sheet.prints[size_t(v.print)];
    std::printf("  %-26s %4d dpi  print %d (%s): %s", sheet.caseName.c_str(), sheet.dpi, v.print + 1, p.kind.c_str(),
                v.reason.c_str());
    // The errors are printed only where a detection was matched to the print, and not for a reason
    // that begins with "merged". rfind from position 0 can match at the very start only, so it is
    // a test of the prefix.
    if (v.detection >= 0 && v.reason.rfind("merged", 0) != 0)
      std::printf("  [w %+.1f h %+.1f px, %+.3f deg, %.1f dB, corner %.1f px]", v.widthErrorPx, v.heightErrorPx,
                  v.angleErrorDegrees, v.psnrDb, v.sideErrorPx);
    std::printf("\n");
  }
  if (!verdict.extraDetections.empty())
    std::printf("  %-26s %4d dpi  %zu extra detection(s)\n", sheet.caseName.c_str(), sheet.dpi,
                verdict.extraDetections.size());
}

void Dump(const fs::path& folder, const std::string& name, const compose::ComposedSheet& sheet,
          const std::vector<sheetsplit::Quad>& detected, const compose::SheetVerdict& verdict) {
  // Needs both a folder and a sheet with something wrong, so a run without --dump draws nothing.
  if (folder.empty() || verdict.AllRight()) return;
  const fs::path file = folder / (name + ".png");
  // A picture that cannot be written is reported and passed over; the verdicts and the exit status
  // stay as they are.
  if (!sheetsplit::WriteImageFile(compose::DrawVerdict(sheet, detected, verdict), file, sheetsplit::ImageFormat::kPng,
                                  true)
           .ok())
    std::fprintf(stderr, "detection_bench: cannot write %s\n", file.c_str());
}

// Composes, detects and judges each case at each resolution, printing as it goes, then gives the
// totals. Returns 0 only if every print was right and nothing extra was found, and main hands that
// on as the exit status.
int JudgeCases(const compose::PhotoLibrary& library, const std::vector<const compose::SheetCase*>& cases,
               const std::vector<int>& dpis, uint64_t seed, bool quiet, const fs::path& dump) {
  std::map<int, Tally> byDpi;
  std::map<std::string, Tally> byCase;
  Tally all;
  for (int dpi : dpis)
    for (const compose::SheetCase* c : cases) {
      // The same seed serves every case and resolution, so a failing sheet can be composed again
      // with --case, --dpi and --seed alone.
      const compose::ComposedSheet sheet = compose::ComposeSheet(*c, dpi, seed, library);
      const sheetsplit::Detection detection = sheetsplit::DetectPhotos(sheet.image, false);
      // The judging and the drawing must get the same list of detections, because the verdict
      // points into it by index.
      const compose::SheetVerdict verdict = compose::JudgeDetection(sheet, detection.photos);
      PrintVerdicts(sheet, verdict, quiet);
      Dump(dump, c->name + "-" + std::to_string(dpi), sheet, detection.photos, verdict);
      // One verdict enters all three tallies. A map's first use of a key makes a zeroed tally, so
      // none has to be prepared.
      byDpi[dpi].Add(verdict);
      byCase[c->name].Add(verdict);
      all.Add(verdict);
      // Output into a pipe or file is buffered in blocks; flushing after each sheet lets a long
      // run be followed.
      std::fflush(stdout);
    }
  std::printf("\nby case (all resolutions):\n");
  for (const compose::SheetCase* c : cases) {
    const Tally& t = byCase[c->name];
    std::printf("  %-26s %3d of %3d right, %d extra\n", c->name.c_str(), t.right, t.prints, t.extra);
  }
  std::printf("by resolution:\n");
  for (int dpi : dpis)
    std::printf("  %4d dpi  %3d of %3d right, %d extra\n", dpi, byDpi[dpi].right, byDpi[dpi].prints, byDpi[dpi].extra);
  std::printf("all: %d of %d prints right (%.1f%%), %d extra detections\n", all.right, all.prints,
              all.prints > 0 ? 100.0 * all.right / all.prints : 0.0, all.extra);
  return all.right == all.prints && all.extra == 0 ? 0 : 1;
}

// What the detection costs the whole run (load, detect, crop through the
// plug-in, encode and write) on the same file, medians of `repeat` runs. The
// run begins the detection on the JPEG's reduced copy beside the sheet's
// decode, so what it adds to the run is the fits at full resolution, and any
// time the first half takes beyond the decode; its own time is given too.
int MeasureCost(const compose::PhotoLibrary& library, int repeat) {
  // A copy, so that the new bed size stays out of the shared case. The name has to exist in the
  // case list, as the pointer is used straight away.
  compose::SheetCase a4 = *compose::FindSheetCase("album-page");
  // A4 in millimetres: at 600 dpi about 4961 x 7016 pixels.
  a4.bedWidthMm = 210;
  a4.bedHeightMm = 297;
  const compose::ComposedSheet sheet = compose::ComposeSheet(a4, 600, 1, library);
  // The process id keeps two benches running at once out of each other's files.
  const fs::path work = fs::temp_directory_path() / ("detection-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path scan = work / "a4-600dpi.jpg";
  std::vector<uint8_t> bytes;
  // It has to be a JPEG, as the reduced copy timed below is made from the JPEG file itself.
  cv::imencode(".jpg", sheet.image, bytes, {cv::IMWRITE_JPEG_QUALITY, 92});
  if (!sheetsplit::WriteFileBytes(bytes, scan, true).ok()) {
    std::fprintf(stderr, "detection_bench: cannot write %s\n", scan.c_str());
    return 1;
  }
  std::vector<double> firstHalf, decode, fits, added, whole;
  size_t found = 0;
  for (int r = 0; r < repeat; ++r) {
    auto start = Clock::now();
    const std::optional<sheetsplit::codec::EarlyCopy> early = sheetsplit::codec::DecodeJpegReduced(scan, {});
    if (!early) {
      std::fprintf(stderr, "detection_bench: no reduced copy from %s\n", scan.c_str());
      return 1;
    }
    // The planning counts towards the first half, together with the reduced copy. Its result is
    // what FinishDetection needs below, so this order is fixed.
    const auto plan = sheetsplit::PlanDetection(early->reduced, early->sheetPx);
    firstHalf.push_back(Seconds(start));
    start = Clock::now();
    const sheetsplit::LoadedScan loaded = sheetsplit::LoadScan(scan, {.reducedSidePx = 0});
    decode.push_back(Seconds(start));
    if (!loaded.ok()) {
      std::fprintf(stderr, "detection_bench: %s\n", loaded.error.c_str());
      return 1;
    }
    start = Clock::now();
    found = sheetsplit::FinishDetection(loaded.pages[0].pixels, *plan, false).photos.size();
    fits.push_back(Seconds(start));
    // Worked out run by run, before any median. With fits of 0.10 s and a decode of 0.30 s, a
    // first half of 0.35 s adds 0.15 s, while one of 0.20 s is hidden behind the decode and adds
    // 0.10 s.
    added.push_back(fits.back() + std::max(0.0, firstHalf.back() - decode.back()));

    sheetsplit::RunOptions options;
    // Each repeat writes into a fresh folder with an empty set of written names, so no repeat
    // meets the files of the one before.
    options.outputFolder = work / ("out-" + std::to_string(r));
    options.overwrite = true;
    fs::create_directories(options.outputFolder);
    std::set<fs::path> written;
    const auto runStart = Clock::now();
    const sheetsplit::ScanOutcome outcome = sheetsplit::RunScan(scan, options, &written);
    whole.push_back(Seconds(runStart));
    if (!outcome.ok()) std::fprintf(stderr, "detection_bench: the run failed: %s\n", outcome.error.c_str());
  }
  fs::remove_all(work);
  // The detection's own time is a sum of two medians, as if nothing ran side by side; the added
  // time is the median of the sums made above.
  const double w = Median(whole), a = Median(added), own = Median(firstHalf) + Median(fits);
  std::printf("\ncost on a 600-dpi A4 sheet (%d x %d, JPEG, %zu of %zu prints found), median of %d:\n",
              sheet.image.cols, sheet.image.rows, found, sheet.prints.size(), repeat);
  std::printf("  whole run (PNG out) %.3f s; decode %.3f s, beside it the reduced copy and the first half %.3f s; fits %.3f s\n", w,
              Median(decode), Median(firstHalf), Median(fits));
  // The goal is only printed: missing it does not change the exit status.
  std::printf("  the detection adds %.3f s to the run: %.1f%% of it (goal <= 10%%); its own time %.3f s (%.1f%%)\n", a,
              w > 0 ? 100.0 * a / w : 0.0, own, w > 0 ? 100.0 * own / w : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> folders;
  std::vector<int> dpis = {300, 400, 600, 1200};
  std::vector<std::string> names;
  uint64_t seed = 1;
  int repeat = 3;
  bool cost = true, judge = true, quiet = false;
  fs::path dump;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that lacks its value matches no branch and ends in the usage text with status 2.
    const bool hasValue = i + 1 < argc;
    if (arg == "--photos" && hasValue) folders.push_back(argv[++i]);
    else if (arg == "--dpi" && hasValue) dpis = ParseList(argv[++i]);
    else if (arg == "--case" && hasValue) names.push_back(argv[++i]);
    else if (arg == "--seed" && hasValue) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--repeat" && hasValue) repeat = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--no-cost") cost = false;
    else if (arg == "--cost-only") judge = false;
    else if (arg == "--quiet") quiet = true;
    else if (arg == "--dump" && hasValue) dump = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: detection_bench [--photos DIR]... [--dpi 300,400,600,1200] [--case NAME]... [--seed N]\n"
                   "                       [--repeat N] [--no-cost] [--cost-only] [--quiet] [--dump DIR]\n");
      return 2;
    }
  }
  if (folders.empty()) folders = compose::PhotoLibrary::DefaultFolders();
  const compose::PhotoLibrary library = compose::PhotoLibrary::FromFolders(folders);
  if (library.empty()) {
    std::fprintf(stderr, "detection_bench: no photographs (install python3-skimage and mate-backgrounds)\n");
    return 1;
  }
  // These are pointers into the case list, which therefore has to outlive the judging.
  std::vector<const compose::SheetCase*> cases;
  for (const std::string& name : names) {
    // Names are looked up before any sheet is composed, so a mistyped one ends the run at once.
    const compose::SheetCase* c = compose::FindSheetCase(name);
    if (c == nullptr) {
      std::fprintf(stderr, "detection_bench: no case named %s\n", name.c_str());
      return 2;
    }
    cases.push_back(c);
  }
  if (names.empty())
    for (const compose::SheetCase& c : compose::SheetCases()) cases.push_back(&c);
  std::printf("%zu photographs, %zu cases, seed %llu, %ld cores\n", library.size(), cases.size(),
              (unsigned long long)seed, ::sysconf(_SC_NPROCESSORS_ONLN));

  int status = 0;
  if (!dump.empty()) fs::create_directories(dump);
  if (judge) status = JudgeCases(library, cases, dpis, seed, quiet, dump);
  // The cost is measured even after wrong verdicts, and their status is still returned afterwards;
  // a failed measurement gives 1 whatever the verdicts were.
  if (cost && MeasureCost(library, repeat) != 0) return 1;
  return status;
}
