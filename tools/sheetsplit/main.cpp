// sheetsplit: runs the GathrixAuto plug-in, unchanged, on scanned sheets. Each
// scan goes through the plug-in in a fresh emulated host; the host's detection,
// crop and save are done on the scan's real pixels.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sheetsplit/batch_run.h"
#include "tools/sheetsplit/command_line.h"

namespace {

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "sheetsplit: %s\nTry 'sheetsplit --help'\n", problem.c_str());
  return sheetsplit::kExitUsage;
}

// Several scans share one preview folder; a single file cannot hold them.
bool MayBeSeveralScans(const sheetsplit::CommandLine& line) {
  if (line.inputs.size() > 1) return true;
  std::error_code ec;
  return std::filesystem::is_directory(line.inputs.front(), ec);
}

}  // namespace

int main(int argc, char** argv) {
  const sheetsplit::ParsedCommandLine parsed =
      sheetsplit::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) return UsageError(parsed.error);
  const sheetsplit::CommandLine& line = parsed.line;
  if (line.help) {
    std::fputs(sheetsplit::UsageText(), stdout);
    return sheetsplit::kExitDone;
  }
  if (line.version) {
    std::printf("sheetsplit %s\n", SHEETSPLIT_VERSION);
    return sheetsplit::kExitDone;
  }
  std::error_code ec;
  if (line.run.previewFile && MayBeSeveralScans(line) && !std::filesystem::is_directory(*line.run.previewFile, ec))
    return UsageError("--preview must name an existing folder when there are several scans or a folder");
  return sheetsplit::RunBatch(line);
}
