// A whole sheetsplit run over many scans: the output folder made ready and
// locked, what an earlier run left finished or skipped, the scans handed to
// worker processes, the outcomes told in order and the summary.
#pragma once

#include "tools/sheetsplit/command_line.h"

namespace sheetsplit {

constexpr int kExitDone = 0, kExitSomeFailed = 1, kExitUsage = 2;

// Returns the exit status: kExitDone, kExitSomeFailed, or 128 plus the signal
// that stopped the run.
int RunBatch(const CommandLine& line);

}  // namespace sheetsplit
