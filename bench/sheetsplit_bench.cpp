// The command-line host on a 600-dpi A4 sheet with five photographs: the whole
// run through the real plug-in (load, detect, crop, encode and write) against
// decoding the sheet and encoding the same photographs alone, and the run's
// peak memory against the decoded sheet plus the photographs. Each side runs
// in a process of its own, started afresh, so that its peak resident size is
// its own.
//
//   sheetsplit_bench [--repeat N] [--work DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "tools/sheetsplit/host_side.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<fs::path> Photographs(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// ---- The two sides, each run in a child process; each prints its seconds.

int RunWhole(const fs::path& scan, const fs::path& out) {
  sheetsplit::RunOptions options;
  options.outputFolder = out;
  options.overwrite = true;
  std::set<fs::path> written;
  const auto start = Clock::now();
  const sheetsplit::ScanOutcome outcome = sheetsplit::RunScan(scan, options, &written);
  const double seconds = Seconds(start);
  if (!outcome.ok() || outcome.photos.size() != 5) {
    std::fprintf(stderr, "whole run: %zu photographs, %s\n", outcome.photos.size(), outcome.error.c_str());
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}

int RunDecodeAndEncode(const fs::path& scan, const fs::path& photos, const fs::path& out) {
  // The photographs to encode are read beforehand, outside the clock.
  std::vector<cv::Mat> images;
  for (const fs::path& file : Photographs(photos)) images.push_back(cv::imread(file.string(), cv::IMREAD_UNCHANGED));
  const auto start = Clock::now();
  const sheetsplit::LoadedImage sheet = sheetsplit::LoadImageFile(scan);
  if (!sheet.ok()) return 1;
  for (size_t i = 0; i < images.size(); ++i)
    if (!sheetsplit::WritePhoto(images[i], out, "alone", int(i) + 1, sheetsplit::ImageFormat::kPng, true).ok()) return 1;
  std::printf("%.6f\n", Seconds(start));
  return 0;
}

struct ChildResult {
  double seconds = -1;
  double peakMiB = 0;
};

ChildResult Spawn(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ChildResult result;
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  struct rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) result.seconds = std::atof(text.c_str());
  result.peakMiB = double(usage.ru_maxrss) * 1024.0 / kMiB;  // ru_maxrss is in KiB on Linux
  return result;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int RunGenerate(const fs::path& scan) {
  const sheetsplit::GeneratedSheet sheet =
      sheetsplit::GenerateSheet({.seed = 2024, .widthPx = 4960, .heightPx = 7016, .photoCount = 5, .lidShadow = true});
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", sheet.image, bytes, {cv::IMWRITE_JPEG_QUALITY, 92});
  if (!sheetsplit::WriteFileBytes(bytes, scan, true).ok()) return 1;
  std::printf("0\n");
  return 0;
}

// Bytes of an image once decoded, read from its header: the parent process
// stays small, so that the children it starts do not inherit its peak.
double DecodedMiB(const fs::path& file) {
  std::vector<uint8_t> bytes(size_t(fs::file_size(file)));
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return 0;
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  bytes.resize(got);
  std::string reason;
  const auto header = sheetsplit::ParseImageHeader(bytes, &reason);
  if (!header) return 0;
  double perPixel = 3;
  if (header->format == "PNG" && bytes.size() > 25) {
    const int depthBytes = bytes[24] > 8 ? 2 : 1;
    const int channels = bytes[25] == 0 ? 1 : bytes[25] == 4 ? 2 : bytes[25] == 6 ? 4 : 3;
    perPixel = double(depthBytes * channels);
  }
  return double(header->widthPx) * header->heightPx * perPixel / kMiB;
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child-generate") == 0) return RunGenerate(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "--child-whole") == 0) return RunWhole(argv[2], argv[3]);
  if (argc >= 5 && std::strcmp(argv[1], "--child-alone") == 0) return RunDecodeAndEncode(argv[2], argv[3], argv[4]);
  if (argc >= 2 && std::strcmp(argv[1], "--child-idle") == 0) {
    std::printf("0\n");
    return 0;
  }

  int repeat = 3;
  fs::path work = fs::temp_directory_path() / ("sheetsplit-bench-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--work") == 0) work = argv[++i];
  }
  fs::create_directories(work);
  const fs::path scan = work / "a4-600dpi.jpg";
  std::printf("generating a 600-dpi A4 sheet with five photographs ...\n");
  if (Spawn({"sheetsplit_bench", "--child-generate", scan.string()}).seconds < 0) {
    std::fprintf(stderr, "sheetsplit_bench: the sheet could not be made\n");
    return 1;
  }
  std::vector<double> whole, alone;
  ChildResult wholePeak, alonePeak, idle = Spawn({"sheetsplit_bench", "--child-idle"});
  for (int r = 0; r < repeat; ++r) {
    const fs::path out = work / ("whole-" + std::to_string(r));
    const fs::path outAlone = work / ("alone-" + std::to_string(r));
    fs::create_directories(out);
    fs::create_directories(outAlone);
    const ChildResult w = Spawn({"sheetsplit_bench", "--child-whole", scan.string(), out.string(), "-"});
    const ChildResult a = Spawn({"sheetsplit_bench", "--child-alone", scan.string(), out.string(), outAlone.string()});
    if (w.seconds < 0 || a.seconds < 0) {
      std::fprintf(stderr, "sheetsplit_bench: a run failed\n");
      return 1;
    }
    whole.push_back(w.seconds);
    alone.push_back(a.seconds);
    wholePeak.peakMiB = std::max(wholePeak.peakMiB, w.peakMiB);
    alonePeak.peakMiB = std::max(alonePeak.peakMiB, a.peakMiB);
  }

  double outputsMiB = 0;
  for (const fs::path& file : Photographs(work / "whole-0")) outputsMiB += DecodedMiB(file);
  const double sheetMiB = DecodedMiB(scan);
  const double budgetMiB = sheetMiB + outputsMiB;
  const double wholeS = Median(whole), aloneS = Median(alone);

  std::printf("sheet 4960 x 7016 (JPEG), five photographs written as PNG; median of %d runs\n", repeat);
  std::printf("time   whole run %.3f s, decode + encode alone %.3f s: ratio %.3f (goal <= 1.30)\n", wholeS, aloneS,
              wholeS / aloneS);
  std::printf("memory whole run peak %.1f MiB (an idle process %.1f MiB), decoded sheet %.1f MiB + photographs "
              "%.1f MiB = %.1f MiB: ratio %.3f, %.1f MiB over (goal <= 100 MiB over)\n",
              wholePeak.peakMiB, idle.peakMiB, sheetMiB, outputsMiB, budgetMiB, wholePeak.peakMiB / budgetMiB,
              wholePeak.peakMiB - budgetMiB);
  std::printf("       decode + encode alone peaked at %.1f MiB\n", alonePeak.peakMiB);
  fs::remove_all(work);
  return 0;
}
