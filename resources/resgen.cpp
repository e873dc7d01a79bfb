// Writes pipl.bin and aete.bin into the folder it is given, for the resource
// script to place into the module. Runs on the build machine, also in a cross
// build, so it uses the standard library only.
#include <cstdio>
#include <string>
#include <vector>

#include "resources/plugin_resources.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "gathrix_resgen: cannot open %s for writing\n", path.c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // A full disk can show up only when the buffer is flushed.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "gathrix_resgen: cannot write %s\n", path.c_str());
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gathrix_resgen OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (!WriteFile(folder + "/pipl.bin", BuildPropertyList())) return 1;
  if (!WriteFile(folder + "/aete.bin", BuildTerminology())) return 1;
  return 0;
}
