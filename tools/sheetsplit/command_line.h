// The sheetsplit command line: what the user asked for, read from the
// arguments, before anything touches a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/sheetsplit/host_side.h"

namespace sheetsplit {

struct CommandLine {
  RunOptions run;
  std::vector<std::filesystem::path> inputs;  // scans and folders, as given
  int jobs = 0;                               // worker processes; 0 is one a core
  bool json = false;                          // --report json
  bool quiet = false;
  bool recursive = false;                       // folders' subfolders too
  bool flat = false;                            // every photograph straight into the output folder
  bool wait = false;                            // for another run's lock on the output folder
  std::optional<std::filesystem::path> review;  // the HTML page
  bool help = false;
  bool version = false;
};

struct ParsedCommandLine {
  CommandLine line;
  std::string error;  // one line, without the program's name; empty when the line is good
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The help text, ending in a newline.
const char* UsageText();

}  // namespace sheetsplit
