// The scans a run is given: files named on the command line, and the image
// files found in folders, in an order that does not depend on the file system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sheetsplit {

struct ScanInput {
  std::filesystem::path path;            // as given, or the folder given joined with the file's place in it
  std::filesystem::path relativeFolder;  // the subfolder below the folder given; empty for a file given by name
  bool foundInFolder = false;
};

struct InputListing {
  std::vector<ScanInput> scans;
  std::vector<std::string> problems;  // one line each, naming the folder that could not be read
};

// A file given by name is taken whatever it holds (the loader says what is
// wrong with it); in a folder only files that begin like an image are taken,
// whatever their names end in. Hidden files and folders are passed over, and so
// are the folders in `skip` (the output folder inside an input folder). Each
// folder's files come sorted by name, bytewise.
InputListing ListScans(const std::vector<std::filesystem::path>& inputs, bool recursive,
                       const std::vector<std::filesystem::path>& skip);

// PNG, JPEG, TIFF or BMP by the first bytes.
bool BeginsLikeAnImage(const std::filesystem::path& path);

}  // namespace sheetsplit
