/*
 * Tells the user how a batch is going and how it ended. Tell prints the messages and listing of
 * one scan, Ended redraws a live line with the count and the time left, and Summary closes with
 * the totals from CountOutcomes. Problems and progress go to stderr, listings to stdout. The live
 * line has no newline, so whatever prints next must call ClearLiveLine first; liveLineShown_
 * carries that between the methods.
 */
#include "tools/sheetsplit/progress.h"

#include <cmath>

namespace sheetsplit {
namespace {

// "1 996": thousands set apart by a space, as the summary is read by people.
std::string Grouped(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever a multiple of three digits is left: for 1996 at i = 1, with three
    // to come, giving "1 996".
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string Counted(size_t n, const char* one, const char* many) { return Grouped(n) + " " + (n == 1 ? one : many); }

std::string PhotoLabel(const PhotoOutcome& p, size_t numberOnPage) {
  std::string label;
  if (p.page != 0) label = "page " + std::to_string(p.page) + ", ";
  return label + "photograph " + std::to_string(numberOnPage);
}

void PrintListing(const ScanOutcome& o, bool keepOpen) {
  std::printf("%s: %zu photograph%s%s\n", o.scan.string().c_str(), o.photos.size(), o.photos.size() == 1 ? "" : "s",
              o.doneEarlier ? " (done before)" : "");
  const std::vector<size_t> numbers = NumbersOnPages(o);
  for (size_t i = 0; i < o.photos.size(); ++i) {
    const PhotoOutcome& p = o.photos[i];
    // For a scan done before, just the number and the file are listed, with a blank where no file
    // is known.
    if (o.doneEarlier) {
      std::printf("  %2zu: %s\n", numbers[i], p.written ? p.written->string().c_str() : "");
      continue;
    }
    // Numbered as in the file's name: page by page.
    std::printf("  %2zu: ", numbers[i]);
    if (p.page != 0) std::printf("page %d, ", p.page);
    std::printf("%d x %d px, turned %.3f degrees", p.sizePx.width, p.sizePx.height,
                p.crop ? p.crop->angleDegrees : 0.0);
    if (p.written)
      std::printf(", %s", p.written->string().c_str());
    else if (keepOpen && p.open)
      std::printf(", open as document %d \"%s\"", int(p.document), p.documentName.c_str());
    else
      std::printf(", not written");
    std::printf("\n");
  }
  if (o.preview) std::printf("  preview: %s\n", o.preview->string().c_str());
}

std::string Duration(double seconds) {
  // Rounded before the unit is chosen, so 59.6 gives "1 min 0 s" and not "60 s". From an hour up
  // the seconds are dropped: 3725 gives "1 h 2 min".
  const long s = long(std::lround(seconds));
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

}  // namespace

// A photograph without a score is not weak. Tell and CountOutcomes both ask here, so they judge by
// the same limit.
bool IsWeakOutline(const PhotoOutcome& photo) { return photo.confidence && *photo.confidence < kWeakOutlineConfidence; }

Reporter::Reporter(size_t total, ReporterOptions options) : total_(total), options_(std::move(options)) {}

void Reporter::ClearLiveLine() {
  if (!liveLineShown_) return;
  // Back to the first column, then erase to the end of the line. The flag keeps these codes out of
  // output that never had a live line.
  std::fputs("\r\033[K", stderr);
  liveLineShown_ = false;
}

void Reporter::Problem(const std::string& line) {
  ClearLiveLine();
  std::fprintf(stderr, "%s\n", line.c_str());
}

void Reporter::Tell(size_t index, const ScanOutcome& o) {
  ClearLiveLine();
  const std::string scan = o.scan.string();
  // On a terminal the live line shows the count instead. The alerts, errors and checks below are
  // printed even when quiet.
  if (!options_.quiet && !options_.terminal) {
    std::string what = o.ok() ? Counted(o.photos.size(), "photograph", "photographs") : "failed";
    if (o.doneEarlier) what += " (done before)";
    std::fprintf(stderr, "[%zu/%zu] %s: %s\n", index + 1, total_, scan.c_str(), what.c_str());
  }
  for (const HostAlert& alert : o.alerts)
    std::fprintf(stderr, "sheetsplit: %s: the plug-in says: %s (code %d)\n", scan.c_str(), alert.text.c_str(),
                 int(alert.code));
  if (!o.error.empty()) std::fprintf(stderr, "sheetsplit: %s\n", o.error.c_str());
  for (const std::string& problem : o.hostProblems)
    std::fprintf(stderr, "sheetsplit: %s: host: %s\n", scan.c_str(), problem.c_str());
  const std::vector<size_t> numbers = NumbersOnPages(o);
  for (size_t i = 0; i < o.photos.size(); ++i)
    if (IsWeakOutline(o.photos[i]))
      std::fprintf(stderr, "check: %s, %s (weak outline)\n", scan.c_str(), PhotoLabel(o.photos[i], numbers[i]).c_str());
  // Sent out before the listing, so that the messages come first where both streams share a
  // screen.
  std::fflush(stderr);
  // A scan that never reached the plug-in has only its error line.
  if (!options_.quiet && !options_.json && !(o.photos.empty() && !o.error.empty())) {
    PrintListing(o, options_.keepOpen);
    std::fflush(stdout);
  }
}

void Reporter::Ended(size_t ended, size_t ranNow) {
  if (options_.quiet || !options_.terminal) return;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // Built by appending: GCC 12 at -O3 misreads a chain of string additions.
  std::string line("[");
  line.append(std::to_string(ended)).append("/").append(std::to_string(total_)).append("]");
  // No rate until a scan has run, which also keeps the division below from zero.
  if (ranNow > 0 && elapsed > 0) {
    // Only scans run now set the pace, while the remainder counts from all that ended: with 100 in
    // total, 40 ended and 20 run in 10 s, the rate is 2.00 scans/s and 60 / 2 = 30 s are left.
    const double rate = double(ranNow) / elapsed;
    char text[64];
    std::snprintf(text, sizeof text, " %.2f scans/s", rate);
    line += text;
    // The test also keeps the unsigned subtraction from wrapping around.
    if (ended < total_) line += ", about " + Duration(double(total_ - ended) / rate) + " left";
  }
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  liveLineShown_ = true;
}

BatchCounts CountOutcomes(const std::vector<ScanOutcome>& outcomes, size_t notRun) {
  BatchCounts c;
  c.notRun = notRun;
  for (const ScanOutcome& o : outcomes) {
    if (!o.ok()) {
      ++c.failed;
      // Photographs of a failed scan count neither in the total nor among those to check, though
      // Tell may have printed a check line for them.
      continue;
    }
    ++c.done;
    c.photos += o.photos.size();
    for (const PhotoOutcome& p : o.photos) c.toCheck += IsWeakOutline(p) ? 1 : 0;
  }
  return c;
}

std::string SummaryLine(const BatchCounts& c, bool stopped, bool keepOpen, const std::filesystem::path& outputFolder) {
  std::string line = Counted(c.photos, "photograph", "photographs") + " from " + Counted(c.done, "scan", "scans");
  if (keepOpen) {
    line += ", left open in the host (nothing written)";
  } else {
    std::string folder = outputFolder.string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    line += " in " + folder;
  }
  // Gathered first so that the brackets appear only when there is something to say, as in "(1
  // failed, see above; 2 to check)".
  std::vector<std::string> notes;
  if (c.failed > 0) notes.push_back(Grouped(c.failed) + " failed, see above");
  if (c.toCheck > 0) notes.push_back(Grouped(c.toCheck) + " to check");
  if (stopped) notes.push_back("stopped, " + Counted(c.notRun, "scan", "scans") + " not run");
  if (!notes.empty()) {
    line += " (";
    for (size_t i = 0; i < notes.size(); ++i) line += (i == 0 ? "" : "; ") + notes[i];
    line += ")";
  }
  return line;
}

void Reporter::Summary(const BatchCounts& counts, bool stopped) {
  // Done even when quiet, so that no live line is left behind.
  ClearLiveLine();
  if (options_.quiet) return;
  const std::string line = SummaryLine(counts, stopped, options_.keepOpen, options_.outputFolder);
  // With JSON asked for, the summary moves to stderr and leaves stdout free of prose.
  std::fprintf(options_.json ? stderr : stdout, "%s\n", line.c_str());
  std::fflush(options_.json ? stderr : stdout);
}

}  // namespace sheetsplit
