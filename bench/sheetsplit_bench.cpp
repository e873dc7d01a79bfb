// The command-line host against the floor of its job (sheetsplit_floor: decode,
// one warp a print, OpenCV's own writer, serial, no detection), on A4 sheets
// of five prints at 300, 600 and 1200 dpi, for PNG and JPEG output. The two
// alternate run by run, each in a fresh process of its own so that its peak
// resident size is its own; then one more process times the host's stages.
//
//   sheetsplit_bench [--repeat N] [--dpi 300,600,1200] [--work DIR]
//   sheetsplit_bench --png-settings SHEET   PNG's levels and filters on one sheet
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <nlohmann/json.hpp>

#include "tools/sheetsplit/codec.h"
#include "tools/sheetsplit/compose/compose.h"
#include "tools/sheetsplit/host_side.h"

// posix_spawn takes the environment as an argument, and this is the C library's own variable. It
// is declared outside the unnamed namespace, since inside it would be a different variable with no
// definition.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Every name but "jpeg" gives PNG, so a misspelt format is not reported.
sheetsplit::ImageFormat FormatNamed(const std::string& name) {
  return name == "jpeg" ? sheetsplit::ImageFormat::kJpeg : sheetsplit::ImageFormat::kPng;
}

// ---- Children: each prints its figures on one line.

// Five prints of real photographs on an A4 bed, as a scanner writes it: a JPEG
// at quality 92, with a truth file that tells the floor where they lie.
int RunGenerate(const fs::path& scan, int dpi) {
  namespace compose = sheetsplit::compose;
  const compose::PhotoLibrary library = compose::PhotoLibrary::FromFolders(compose::PhotoLibrary::DefaultFolders());
  if (library.empty()) {
    std::fprintf(stderr, "sheetsplit_bench: no photographs (install python3-skimage and mate-backgrounds)\n");
    return 1;
  }
  // Built here rather than taken from the named cases, so that the sheet has exactly the five
  // prints that RunWhole insists on.
  compose::SheetCase a4;
  a4.name = "bench-a4";
  a4.bedWidthMm = 210;
  a4.bedHeightMm = 297;
  a4.jpegQuality = 0;  // the file below is the scanner's one JPEG
  a4.jitter = false;
  // Lengths and centres are in millimetres on the bed, the angle in degrees; the last number picks
  // the photograph.
  auto print = [](double w, double h, double cx, double cy, double angle, int photo) {
    compose::PrintRecipe r;
    r.widthMm = w, r.heightMm = h, r.centreMm = {cx, cy}, r.angleDegrees = angle, r.photo = photo;
    return r;
  };
  // The prints lie clear of each other. The first two, before their slight turns, span 8.5 to 97.5
  // mm and 110.5 to 199.5 mm across the 210 mm bed, which leaves 13 mm between them.
  a4.prints = {print(89, 127, 53, 74, 3, 0), print(89, 127, 155, 74, -2, 1), print(127, 89, 74, 192, 1.5, 2),
               print(58, 89, 174, 192, -4, 3), print(150, 45, 105, 268, -1, 4)};
  // The seed is fixed, so with the same photographs each bench measures the same sheet.
  const compose::ComposedSheet sheet = compose::ComposeSheet(a4, dpi, 2024, library);
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", sheet.image, bytes, {cv::IMWRITE_JPEG_QUALITY, 92});
  if (!sheetsplit::WriteFileBytes(bytes, scan, true).ok()) return 1;
  nlohmann::json photos = nlohmann::json::array();
  for (const compose::ComposedPrint& p : sheet.prints)
    photos.push_back({{"centre", {p.centre.x, p.centre.y}},
                      {"size", {p.sizePx.width, p.sizePx.height}},
                      {"angle_deg", p.angleDegrees}});
  // The name is the scan's with ".truth.json" added; main builds the same name when it starts the
  // floor, so the two must change together.
  const std::string truth = nlohmann::json{{"photos", photos}}.dump();
  if (!sheetsplit::WriteFileBytes(std::vector<uint8_t>(truth.begin(), truth.end()), scan.string() + ".truth.json", true)
           .ok())
    return 1;
  // The parent takes exactly two figures as the sign of success, and works out the size of the raw
  // sheet from them.
  std::printf("%d %d\n", sheet.image.cols, sheet.image.rows);
  return 0;
}

// One complete run of the host in a process of its own. Only RunScan is timed: setting up the
// options and starting the process stay out.
int RunWhole(const fs::path& scan, const fs::path& out, const std::string& format) {
  sheetsplit::RunOptions options;
  options.outputFolder = out;
  options.overwrite = true;
  options.format = FormatNamed(format);
  std::set<fs::path> written;
  const auto start = Clock::now();
  const sheetsplit::ScanOutcome outcome = sheetsplit::RunScan(scan, options, &written);
  const double seconds = Seconds(start);
  // A run that found fewer or more than five prints would crop and write a different amount of
  // work from the floor's, so its time counts as a failure and not as a result.
  if (!outcome.ok() || outcome.photos.size() != 5) {
    std::fprintf(stderr, "whole run: %zu photographs, %s\n", outcome.photos.size(), outcome.error.c_str());
    return 1;
  }
  // Standard output carries nothing but this number, because the parent parses it; messages go to
  // standard error.
  std::printf("%.6f\n", seconds);
  return 0;
}

// The host's stages one after another, each timed on its own: the reduced
// copy from the JPEG's DCT blocks and the detection's first half on it (the
// whole run does both beside the decode), decoding the sheet, the fits at full
// resolution, the crops, encoding (into /dev/null) and the writes (the same
// encoding into files, flushed and named, less the encoding).
int RunStages(const fs::path& scan, const fs::path& out, const std::string& format) {
  // Prints seven figures in a fixed order, which main reads by position. A stage added or moved
  // here has to be added or moved there too.
  const sheetsplit::LoadOptions loadOptions;
  auto start = Clock::now();
  const std::optional<sheetsplit::codec::EarlyCopy> early = sheetsplit::codec::DecodeJpegReduced(scan, loadOptions);
  const double earlyDecode = Seconds(start);
  if (!early) return 1;
  start = Clock::now();
  // The plan is made from the small copy but given the full sheet's size as well; FinishDetection
  // takes it up below with the decoded pixels.
  const std::shared_ptr<const sheetsplit::DetectionPlan> plan = sheetsplit::PlanDetection(early->reduced, early->sheetPx);
  const double planning = Seconds(start);
  // As the run decodes a JPEG: its reduced copy is the early one.
  start = Clock::now();
  sheetsplit::LoadedScan loaded = sheetsplit::LoadScan(scan, {.reducedSidePx = 0});
  const double decode = Seconds(start);
  if (!loaded.ok()) return 1;
  // A reference into the loaded scan, which must therefore stay alive until the last photograph is
  // written.
  const sheetsplit::ScanPage& page = loaded.pages.front();
  start = Clock::now();
  const sheetsplit::Detection detection = sheetsplit::FinishDetection(page.pixels, *plan, false);
  const double fits = Seconds(start);
  std::vector<cv::Mat> photos;
  start = Clock::now();
  for (const sheetsplit::Quad& q : detection.photos) {
    // A level rectangle over the outline: the stage's cost, not the plug-in's values.
    const cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>(q.begin(), q.end()));
    photos.push_back(sheetsplit::CropTurned(page.pixels, {double(box.y), double(box.x), double(box.y + box.height),
                                                          double(box.x + box.width), 1.0},
                                            sheetsplit::FillValueFor(page.pixels, detection.sheet)));
  }
  const double crops = Seconds(start);
  // Format and metadata are the same for the timed encoding and for the files below, so that
  // taking one time from the other leaves the writing.
  sheetsplit::SaveSettings settings{FormatNamed(format), 95, page.metadata};
  sheetsplit::codec::EncodeSettings encode;
  encode.format = settings.format;
  encode.metadata = page.metadata.get();
  // The encoders write to a file descriptor; /dev/null takes the bytes without any disk work,
  // which leaves the encoding alone in the figure.
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  start = Clock::now();
  for (const cv::Mat& photo : photos) {
    std::string why;
    const bool encoded = settings.format == sheetsplit::ImageFormat::kJpeg
                             ? sheetsplit::codec::EncodeJpeg(photo, encode, nowhere, &why)
                             : sheetsplit::codec::EncodePng(photo, encode, nowhere, &why);
    if (!encoded) return 1;
  }
  const double encodes = Seconds(start);
  ::close(nowhere);
  start = Clock::now();
  // The names end in .img for both formats; the format travels in the settings.
  int number = 0;
  for (const cv::Mat& photo : photos)
    if (!sheetsplit::WriteImageFile(photo, out / ("stage-" + std::to_string(++number) + ".img"), settings, true).ok())
      return 1;
  const double encodeAndWrite = Seconds(start);
  // The last figure is a difference of two separate passes: 0.55 s for encoding into files less
  // 0.40 s of encoding gives 0.15 s of writing. Noise in either pass therefore lands in it.
  std::printf("%.6f %.6f %.6f %.6f %.6f %.6f %.6f\n", earlyDecode, planning, decode, fits, crops, encodes,
              encodeAndWrite - encodes);
  return 0;
}

// PNG's zlib level and filters against each other on the sheet's photographs:
// seconds and bytes for all five, encoded one after another.
int RunPngSettings(const fs::path& scan) {
  // Loaded with the default options, as the detection below is handed the page's reduced copy.
  const sheetsplit::LoadedScan loaded = sheetsplit::LoadScan(scan);
  if (!loaded.ok()) return 1;
  const sheetsplit::ScanPage& page = loaded.pages.front();
  const sheetsplit::Detection detection = sheetsplit::DetectPhotos(page.pixels, false, {}, &page.reduced);
  std::vector<cv::Mat> photos;
  for (const sheetsplit::Quad& q : detection.photos) {
    const cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>(q.begin(), q.end()));
    // An outline may reach past the page's edge, and OpenCV throws on a region outside the image,
    // so the box is first cut to the page. The clone gives each photograph its own continuous
    // pixels instead of a window on the sheet.
    photos.push_back(page.pixels(box & cv::Rect(0, 0, page.pixels.cols, page.pixels.rows)).clone());
  }
  // libpng's filter flags, which can be combined: 0xF8 is the four above it plus 0x40, the average
  // filter, which is not tried on its own.
  const struct { const char* name; int bits; } kFilters[] = {
      {"none", 0x08}, {"sub", 0x10}, {"up", 0x20}, {"paeth", 0x80}, {"all", 0xF8}};
  for (int level : {1, 2, 3, 6})
    for (const auto& filter : kFilters)
      for (int strategy : {0, 3}) {  // zlib's default and run-length strategies
      // Run-length matching looks only one byte back, so the longer searches of higher levels have
      // little to offer it. That makes 20 lines with the default strategy and 5 with run-length.
      if (strategy == 3 && level != 1) continue;
      sheetsplit::codec::EncodeSettings encode;
      encode.pngLevel = level;
      encode.pngFilters = filter.bits;
      encode.pngStrategy = strategy;
      double seconds = 0;
      uintmax_t bytes = 0;
      for (const cv::Mat& photo : photos) {
        // A file without a name, gone as soon as it is closed, so nothing has to be tidied up.
        // Unlike /dev/null it has a length that can be read afterwards.
        const int fd = ::open(fs::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return 1;
        std::string why;
        const auto start = Clock::now();
        const bool ok = sheetsplit::codec::EncodePng(photo, encode, fd, &why);
        seconds += Seconds(start);
        // The encoder wrote from the start of an empty file, so its end is the size. This is read
        // after the clock stopped, and the descriptor is closed before a failed encoding returns.
        bytes += uintmax_t(::lseek(fd, 0, SEEK_END));
        ::close(fd);
        if (!ok) return 1;
      }
      std::printf("      PNG level %d, filter %-5s%s: %.3f s, %.2f MiB\n", level, filter.name,
                  strategy == 3 ? ", run-length" : "", seconds, double(bytes) / kMiB);
    }
  return 0;
}

// A small JPEG whose frame header claims 30000 x 30000 pixels: refused from
// the header, in how long and at what peak.
int RunClaim(const fs::path& file) {
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(90, 120, 150)), jpeg);
  // The search starts behind the two-byte start marker. After FF C0 come two bytes of length and
  // one of precision, so height and width lie at i + 5 to i + 8, high byte first: 30000 is 0x7530,
  // stored as 75 30. The loop's bound keeps i + 8 inside the data.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 30000 >> 8, jpeg[i + 6] = 30000 & 0xFF, jpeg[i + 7] = 30000 >> 8, jpeg[i + 8] = 30000 & 0xFF;
      break;
    }
  if (!sheetsplit::WriteFileBytes(jpeg, file, true).ok()) return 1;
  const auto start = Clock::now();
  // Decoded in full, the claimed size would need 30000 x 30000 x 3 bytes, about 2575 MiB, which is
  // what the measured peak is to be held against.
  const sheetsplit::LoadedScan loaded = sheetsplit::LoadScan(file);
  const double seconds = Seconds(start);
  // Here a successful load is the failure.
  if (loaded.ok()) return 1;
  std::printf("%.6f %zu\n", seconds, jpeg.size());
  return 0;
}

// The seconds stay at -1 if the child could not start, failed or printed no number; callers test
// for that or for the count of figures.
struct ChildResult {
  double seconds = -1;
  std::vector<double> figures;
  double peakMiB = 0;
};

// Runs a program to its end and returns the numbers it printed along with its peak memory. Only
// standard output is caught; standard error is inherited, so a child's messages still reach the
// terminal.
ChildResult Spawn(const std::string& program, const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  // posix_spawn wants char* but does not change the strings. The pointers lead into args, which
  // lives until the call returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // This call does not search PATH, so the program must be given as a path. It returns the error
  // number itself, with 0 for success.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ChildResult result;
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  // The pipe is emptied before the wait, as a child blocked on a full pipe would never exit.
  // Reading ends only when every write end is closed, which is why the parent has closed its own
  // first.
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  // wait4 gives the usage of this one child, where getrusage would give the largest peak among all
  // the children waited for so far.
  struct rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::istringstream in(text);
    for (double v; in >> v;) result.figures.push_back(v);
    // The first figure counts as seconds, which holds for the timed children; for the generating
    // child it is the sheet's width, so main looks at the figures there.
    if (!result.figures.empty()) result.seconds = result.figures[0];
  }
  result.peakMiB = double(usage.ru_maxrss) * 1024.0 / kMiB;  // ru_maxrss is in KiB on Linux
  return result;
}

// The upper of the two middle values if the count is even, and 0 for no values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Does not go down into subfolders; the output folders are expected to hold plain files only.
uintmax_t FolderBytes(const fs::path& folder) {
  uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) bytes += entry.file_size();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes come first and return at once, since the bench starts itself again with these
  // words as the first argument.
  if (argc >= 4 && std::strcmp(argv[1], "--child-generate") == 0) return RunGenerate(argv[2], std::atoi(argv[3]));
  if (argc >= 5 && std::strcmp(argv[1], "--child-whole") == 0) return RunWhole(argv[2], argv[3], argv[4]);
  if (argc >= 5 && std::strcmp(argv[1], "--child-stages") == 0) return RunStages(argv[2], argv[3], argv[4]);
  if (argc >= 3 && std::strcmp(argv[1], "--png-settings") == 0) return RunPngSettings(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-claim") == 0) return RunClaim(argv[2]);

  int repeat = 5;
  std::vector<int> dpis = {300, 600, 1200};
  fs::path work = fs::temp_directory_path() / ("sheetsplit-bench-" + std::to_string(::getpid()));
  // Stopping one short of the end means that every option read here has a value behind it.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--work") == 0) work = argv[++i];
    else if (std::strcmp(argv[i], "--dpi") == 0) {
      // A list given replaces the default resolutions instead of adding to them.
      dpis.clear();
      std::istringstream list(argv[++i]);
      for (std::string d; std::getline(list, d, ',');) dpis.push_back(std::atoi(d.c_str()));
    }
  }
  // Leads to the running program whatever the working directory or the way it was started.
  const std::string self = "/proc/self/exe";
  fs::create_directories(work);
  std::printf("nproc %u; median of %d alternating runs; times exclude process start-up\n",
              std::thread::hardware_concurrency(), repeat);
  std::printf("%5s %5s %9s %9s %6s %10s %10s %8s %9s %10s %10s\n", "dpi", "out", "floor s", "run s", "ratio",
              "floor MiB", "run MiB", "+MiB", "sheet MiB", "floor size", "run size");
  for (int dpi : dpis) {
    const fs::path scan = work / ("a4-" + std::to_string(dpi) + "dpi.jpg");
    // The sheet is composed in a child too, so its pixels never sit in this process.
    const ChildResult made = Spawn(self, {"sheetsplit_bench", "--child-generate", scan.string(), std::to_string(dpi)});
    if (made.figures.size() != 2) {
      std::fprintf(stderr, "sheetsplit_bench: the %d-dpi sheet could not be made\n", dpi);
      return 1;
    }
    // Three bytes a pixel: at 600 dpi, about 4961 x 7016 pixels make 99.6 MiB. It is the yardstick
    // for the peaks in the same row.
    const double sheetMiB = made.figures[0] * made.figures[1] * 3 / kMiB;
    std::printf("%5d dpi: A4 sheet of %.0f x %.0f pixels, five prints of real photographs, JPEG %.1f MiB\n", dpi,
                made.figures[0], made.figures[1], double(fs::file_size(scan)) / kMiB);
    for (const std::string format : {"png", "jpeg"}) {
      std::vector<double> floorS, runS;
      double floorPeak = 0, runPeak = 0;
      const fs::path floorOut = work / "floor", runOut = work / "run";
      for (int r = 0; r < repeat; ++r) {
        // Both folders are emptied before each repeat, so every run creates its files anew and the
        // sizes reported later are those of the last repeat alone.
        fs::remove_all(floorOut), fs::remove_all(runOut);
        fs::create_directories(floorOut), fs::create_directories(runOut);
        const ChildResult f =
            Spawn(SHEETSPLIT_FLOOR, {"sheetsplit_floor", scan.string(), scan.string() + ".truth.json",
                                     floorOut.string(), format});
        const ChildResult w = Spawn(self, {"sheetsplit_bench", "--child-whole", scan.string(), runOut.string(), format});
        // One failed run ends the bench, as the medians and peaks would otherwise rest on fewer
        // runs than the heading says.
        if (f.seconds < 0 || w.seconds < 0) {
          std::fprintf(stderr, "sheetsplit_bench: a run failed (%d dpi, %s)\n", dpi, format.c_str());
          return 1;
        }
        floorS.push_back(f.seconds), runS.push_back(w.seconds);
        // Times are summed up by their median, but memory by the worst run.
        floorPeak = std::max(floorPeak, f.peakMiB), runPeak = std::max(runPeak, w.peakMiB);
      }
      // The ratio is run over floor, so 1.5 s against 2.0 s prints 0.750 and anything above 1
      // means slower than the floor.
      const double floorMedian = Median(floorS), runMedian = Median(runS);
      std::printf("%5d %5s %9.3f %9.3f %6.3f %10.1f %10.1f %8.1f %9.1f %9.1fM %9.1fM\n", dpi, format.c_str(),
                  floorMedian, runMedian, runMedian / floorMedian, floorPeak, runPeak, runPeak - floorPeak, sheetMiB,
                  double(FolderBytes(floorOut)) / kMiB, double(FolderBytes(runOut)) / kMiB);
      std::fflush(stdout);

      // Only now may the run's files go, since their sizes were read for the row above.
      fs::remove_all(runOut), fs::create_directories(runOut);
      const ChildResult stages = Spawn(self, {"sheetsplit_bench", "--child-stages", scan.string(), runOut.string(), format});
      // The stages are an extra: if that child fails, its line is left out and the bench goes on.
      if (stages.figures.size() == 7)
        std::printf("      stages one after another: [reduced copy from DCT %.3f s, detection on it %.3f s] beside "
                    "decode %.3f s; fits %.3f s, crops %.3f s, encodes %.3f s, writes %.3f s\n",
                    stages.figures[0], stages.figures[1], stages.figures[2], stages.figures[3], stages.figures[4],
                    stages.figures[5], stages.figures[6]);
    }
  }
  const ChildResult claim = Spawn(self, {"sheetsplit_bench", "--child-claim", (work / "claims.jpg").string()});
  if (claim.figures.size() == 2)
    std::printf("a %.0f-byte JPEG claiming 30000 x 30000 pixels: refused in %.2f ms, peak %.1f MiB\n",
                claim.figures[1], claim.figures[0] * 1000, claim.peakMiB);
  fs::remove_all(work);
  // Slow ratios do not change the status; only a sheet that could not be made or a failed run
  // returns 1 above.
  return 0;
}
