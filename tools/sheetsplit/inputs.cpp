/*
 * Turns the given paths into one flat list of scans. ListScans takes anything that is not a folder
 * as it stands and hands folders to ListFolder, which calls itself for subfolders and keeps files
 * that BeginsLikeAnImage accepts. All calls append to the same InputListing, so an unreadable
 * folder adds a problem and the walk goes on. Inputs keep their order, and repeated ones are
 * listed again.
 */
#include "tools/sheetsplit/inputs.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace sheetsplit {
namespace {

bool IsHidden(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name[0] == '.';
}

// Compares the folders on disk, not their spelling, so "out" matches "./out"; a `skip` entry that
// does not exist matches nothing.
bool IsSkipped(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& skip) {
  std::error_code ec;
  for (const std::filesystem::path& s : skip)
    if (std::filesystem::equivalent(folder, s, ec)) return true;
  return false;
}

void ListFolder(const std::filesystem::path& given, const std::filesystem::path& below, bool recursive,
                const std::vector<std::filesystem::path>& skip, InputListing* listing) {
  // Joining an empty `below` would leave a trailing separator on the path.
  const std::filesystem::path folder = below.empty() ? given : given / below;
  std::vector<std::filesystem::path> files, folders;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path name = it->path().filename();
    if (IsHidden(name)) continue;
    // Kept apart from `ec`, so that an entry whose type cannot be read is passed over without
    // ending the loop.
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      if (recursive && !IsSkipped(it->path(), skip)) folders.push_back(name);
    } else if (it->is_regular_file(typeError) && BeginsLikeAnImage(it->path())) {
      files.push_back(name);
    }
  }
  if (ec) {
    // A failure midway also drops the names already gathered from this folder.
    listing->problems.push_back(folder.string() + ": the folder cannot be read (" + ec.message() + ")");
    return;
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const std::filesystem::path& f : files) listing->scans.push_back({folder / f, below, true});
  for (const std::filesystem::path& f : folders) ListFolder(given, below / f, recursive, skip, listing);
}

}  // namespace

bool BeginsLikeAnImage(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // An unopenable file gives 0 bytes here and so matches nothing.
  const std::streamsize n = in.gcount();
  const auto starts = [&](const char* magic, size_t length) {
    return size_t(n) >= length && std::memcmp(head, magic, length) == 0;
  };
  return starts("\x89PNG\r\n\x1a\n", 8) || starts("\xff\xd8\xff", 3) || starts("II*\0", 4) || starts("MM\0*", 4) ||
         starts("BM", 2);
}

InputListing ListScans(const std::vector<std::filesystem::path>& inputs, bool recursive,
                       const std::vector<std::filesystem::path>& skip) {
  InputListing listing;
  for (const std::filesystem::path& input : inputs) {
    std::error_code ec;
    if (std::filesystem::is_directory(input, ec))
      ListFolder(input, {}, recursive, skip, &listing);
    else
      listing.scans.push_back({input, {}});
  }
  return listing;
}

}  // namespace sheetsplit
