// Random sheets through the detection: each seed draws a sheet (any bed, two
// to six prints of any kind, any of the scan's marks), composes it from real
// photographs and judges the detection. Prints the share of prints right and
// every seed that failed, with why; a failed seed replays alone with --seeds.
// Exploration, never a test: CI does not run it.
//
//   detection_random [--count N | --seeds A,B,...] [--first N] [--dpi N] [--jobs N] [--photos DIR]...
//                    [--dump DIR]
//
// --dump writes, for every failed seed, the sheet with the true and the
// detected outlines drawn on it.
#include <algorithm>
#include <atomic>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/sheetsplit/compose/compose.h"

namespace {

namespace compose = sheetsplit::compose;

struct SeedResult {
  uint64_t seed = 0;
  int prints = 0, right = 0, extra = 0;
  std::string why;  // one line a print that was wrong
  std::vector<std::pair<std::vector<std::string>, bool>> traits;  // what each print is, and whether it was right
};

// What a print is, from its kind ("white border 4 mm, caption" gives "white
// border" and "caption"), and whether it runs off the scan.
std::vector<std::string> TraitsOf(const compose::ComposedPrint& p) {
  std::vector<std::string> traits;
  std::stringstream in(p.kind);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty() && part[0] == ' ') part.erase(0, 1);
    if (part.size() > 3 && part.compare(part.size() - 3, 3, " mm") == 0) part.erase(part.find_last_of(' ', part.size() - 4));
    traits.push_back(part);
  }
  if (p.cut()) traits.push_back("runs off the scan");
  return traits;
}

SeedResult RunSeed(uint64_t seed, int dpi, const compose::PhotoLibrary& library, const std::filesystem::path& dump) {
  const compose::SheetCase c = compose::RandomSheetCase(seed);
  const compose::ComposedSheet sheet = compose::ComposeSheet(c, dpi, seed, library);
  const sheetsplit::Detection detection = sheetsplit::DetectPhotos(sheet.image, false);
  const compose::SheetVerdict verdict = compose::JudgeDetection(sheet, detection.photos);
  SeedResult result;
  result.seed = seed;
  result.prints = int(verdict.prints.size());
  result.right = verdict.Right();
  result.extra = int(verdict.extraDetections.size());
  for (const compose::PrintVerdict& v : verdict.prints)
    result.traits.emplace_back(TraitsOf(sheet.prints[size_t(v.print)]), v.right);
  for (const compose::PrintVerdict& v : verdict.prints)
    if (!v.right)
      result.why += "    print " + std::to_string(v.print + 1) + " (" + sheet.prints[size_t(v.print)].kind +
                    (sheet.prints[size_t(v.print)].cut() ? ", runs off the scan" : "") + "): " +
                    v.reason + "\n";
  if (result.extra > 0) result.why += "    " + std::to_string(result.extra) + " extra detection(s)\n";
  if (!dump.empty() && !verdict.AllRight()) {
    const std::filesystem::path file = dump / ("seed-" + std::to_string(seed) + ".png");
    sheetsplit::WriteImageFile(compose::DrawVerdict(sheet, detection.photos, verdict), file,
                               sheetsplit::ImageFormat::kPng, true);
  }
  return result;
}

std::vector<uint64_t> ParseSeeds(const char* text) {
  std::vector<uint64_t> seeds;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) seeds.push_back(std::strtoull(item.c_str(), nullptr, 10));
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> folders;
  std::filesystem::path dump;
  std::vector<uint64_t> seeds;
  int count = 100, dpi = 300, jobs = 8;
  uint64_t first = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--count" && hasValue) count = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--first" && hasValue) first = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--seeds" && hasValue) seeds = ParseSeeds(argv[++i]);
    else if (arg == "--dpi" && hasValue) dpi = std::clamp(std::atoi(argv[++i]), 50, 1200);
    else if (arg == "--jobs" && hasValue) jobs = std::clamp(std::atoi(argv[++i]), 1, 64);
    else if (arg == "--photos" && hasValue) folders.push_back(argv[++i]);
    else if (arg == "--dump" && hasValue) dump = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: detection_random [--count N | --seeds A,B,...] [--first N] [--dpi N] [--jobs N]"
                   " [--photos DIR]... [--dump DIR]\n");
      return 2;
    }
  }
  if (seeds.empty())
    for (int i = 0; i < count; ++i) seeds.push_back(first + uint64_t(i));
  if (folders.empty()) folders = compose::PhotoLibrary::DefaultFolders();
  const compose::PhotoLibrary library = compose::PhotoLibrary::FromFolders(folders);
  if (library.empty()) {
    std::fprintf(stderr, "detection_random: no photographs (install python3-skimage and mate-backgrounds)\n");
    return 1;
  }

  if (!dump.empty()) std::filesystem::create_directories(dump);
  std::vector<SeedResult> results(seeds.size());
  std::atomic<size_t> next{0};
  std::mutex progress;
  size_t done = 0;
  std::vector<std::thread> workers;
  for (int j = 0; j < std::min<int>(jobs, int(seeds.size())); ++j)
    workers.emplace_back([&] {
      for (size_t i = next++; i < seeds.size(); i = next++) {
        results[i] = RunSeed(seeds[i], dpi, library, dump);
        const std::lock_guard<std::mutex> lock(progress);
        if (++done % 50 == 0) std::fprintf(stderr, "%zu of %zu sheets\n", done, seeds.size());
      }
    });
  for (std::thread& w : workers) w.join();

  int prints = 0, right = 0, extra = 0;
  std::vector<uint64_t> failed;
  for (const SeedResult& r : results) {
    prints += r.prints;
    right += r.right;
    extra += r.extra;
    if (r.right < r.prints || r.extra > 0) {
      failed.push_back(r.seed);
      std::printf("seed %llu: %d of %d right\n%s", (unsigned long long)r.seed, r.right, r.prints, r.why.c_str());
    }
  }
  std::map<std::string, std::pair<int, int>> byTrait;  // right, all
  for (const SeedResult& r : results)
    for (const auto& [traits, wasRight] : r.traits)
      for (const std::string& t : traits) {
        byTrait[t].first += wasRight;
        ++byTrait[t].second;
      }
  std::printf("\nby kind of print:\n");
  for (const auto& [trait, counts] : byTrait)
    std::printf("  %-22s %5d of %5d right (%.1f%%)\n", trait.c_str(), counts.first, counts.second,
                100.0 * counts.first / counts.second);
  std::printf("\n%zu random sheets at %d dpi: %d of %d prints right (%.1f%%), %d extra detections\n", seeds.size(),
              dpi, right, prints, prints > 0 ? 100.0 * right / prints : 0.0, extra);
  std::printf("%zu seeds failed:", failed.size());
  for (uint64_t s : failed) std::printf(" %llu", (unsigned long long)s);
  std::printf("\n");
  return failed.empty() ? 0 : 1;
}
