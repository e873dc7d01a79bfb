// What a batch tells the user as it goes: for each scan, in the order given,
// its problems and a progress line on stderr and its photographs on stdout;
// on a terminal one live line with the rate and the time left instead of the
// progress lines; and the summary at the end.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sheetsplit/host_side.h"

namespace sheetsplit {

struct ReporterOptions {
  bool quiet = false;
  bool json = false;      // stdout holds the report alone; the summary goes to stderr
  bool keepOpen = false;  // nothing is written; the photographs stay open
  bool terminal = false;  // stderr is a terminal
  std::filesystem::path outputFolder;
};

struct BatchCounts {
  size_t photos = 0;  // of the scans done
  size_t done = 0;    // scans
  size_t failed = 0;
  size_t toCheck = 0;  // photographs whose outline is weak
  size_t notRun = 0;   // scans a stop left undone
};

class Reporter {
 public:
  Reporter(size_t total, ReporterOptions options);
  // A scan's outcome; the outcomes are told in the order of the scans.
  void Tell(size_t index, const ScanOutcome& outcome);
  // How many scans have ended so far in any order, and how many of those
  // were run now rather than done before, for the live line.
  void Ended(size_t ended, size_t ranNow);
  void Problem(const std::string& line);  // a line of its own on stderr
  void Summary(const BatchCounts& counts, bool stopped);

 private:
  void ClearLiveLine();
  size_t total_;
  ReporterOptions options_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool liveLineShown_ = false;
};

// The photographs whose outline a person should look at.
bool IsWeakOutline(const PhotoOutcome& photo);

// What the summary line counts, over outcomes in the order of the scans.
BatchCounts CountOutcomes(const std::vector<ScanOutcome>& outcomes, size_t notRun);

// "1 996 photographs from 498 scans in out/ (2 failed, see above; 3 to check)"
std::string SummaryLine(const BatchCounts& counts, bool stopped, bool keepOpen,
                        const std::filesystem::path& outputFolder);

}  // namespace sheetsplit
