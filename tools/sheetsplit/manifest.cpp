/*
 * Remembers which scans were processed and which files they produced, as a JSON snapshot plus an
 * append-only journal. Load reads the snapshot first and replays the journal over it, so the later
 * step wins; Save folds the result into a new snapshot and then deletes the journal. Between the
 * two, JournalWriter appends the steps of one scan, which Replay expects in the order start,
 * intent and wrote for a file, done. The writing and reading sides meet in the JSON field names
 * and in Key, the stored form of a path, so a change to either has to be made on both sides.
 */
#include "tools/sheetsplit/manifest.h"
#include "tools/sheetsplit/write_fully.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace sheetsplit {
namespace {

using nlohmann::json;

// Load refuses any other number, and also a manifest without the field, which reads as 0.
constexpr int kManifestVersion = 1;

// No indent keeps a record on one line, since line breaks inside strings are escaped and Replay
// works line by line. The replace handler matters for file names that are not valid UTF-8: the
// default one would throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Widened to 64 bits before the multiplication: 5 s and 20 ns give 5000000020.
int64_t ModificationTimeNs(const struct stat& st) {
  return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

json FileToJson(const KnownFile& f) {
  json j = {{"path", f.path}, {"written", f.written}, {"size", f.size}, {"mtime_ns", f.mtimeNs}};
  j["confidence"] = f.confidence ? json(*f.confidence) : json(nullptr);
  return j;
}

// A missing field takes its default, but one of the wrong type throws, which Load reports as a
// damaged manifest. A null confidence is no number and so stays unset.
KnownFile FileFromJson(const json& j) {
  KnownFile f;
  f.path = j.value("path", "");
  f.written = j.value("written", false);
  f.size = j.value("size", uint64_t(0));
  f.mtimeNs = j.value("mtime_ns", int64_t(0));
  if (j.contains("confidence") && j["confidence"].is_number()) f.confidence = j["confidence"].get<double>();
  return f;
}

// The identity is flattened into size, mtime_ns and hash beside the other fields; ScanFromJson
// puts it together again from the same names.
json ScanToJson(const KnownScan& s) {
  json files = json::array();
  for (const KnownFile& f : s.files) files.push_back(FileToJson(f));
  return {{"source", s.source},      {"size", s.identity.size}, {"mtime_ns", s.identity.mtimeNs},
          {"hash", s.identity.hash}, {"settings", s.settings},  {"name", s.name},
          {"complete", s.complete},  {"files", files},          {"current", s.current},
          {"pids", s.pids}};
}

KnownScan ScanFromJson(const json& j) {
  KnownScan s;
  s.source = j.value("source", "");
  s.identity = {j.value("size", uint64_t(0)), j.value("mtime_ns", int64_t(0)), j.value("hash", "")};
  s.settings = j.value("settings", "");
  s.name = j.value("name", "");
  s.complete = j.value("complete", false);
  for (const json& f : j.value("files", json::array())) s.files.push_back(FileFromJson(f));
  s.current = j.value("current", std::vector<std::string>());
  s.pids = j.value("pids", std::vector<int64_t>());
  return s;
}

// Whether `name` is the writer's temporary name for some file, and whose.
std::optional<int64_t> TemporaryFilesOwner(const std::string& name) {
  // For example ".scan001.jpg.part-4711-2" yields 4711. The name needs its leading dot, at least
  // one character before ".part-", and two runs of digits joined by a dash. Save's own
  // ".manifest.json.part-4711" has no second number and gives nothing here; Load clears those
  // itself.
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const size_t part = name.rfind(".part-");
  if (part == std::string::npos || part < 2) return std::nullopt;
  const std::string tail = name.substr(part + 6);
  const size_t dash = tail.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == tail.size()) return std::nullopt;
  const std::string pid = tail.substr(0, dash), counter = tail.substr(dash + 1);
  // At most 18 digits, because a longer number could overflow int64_t and make stoll throw.
  if (pid.find_first_not_of("0123456789") != std::string::npos ||
      counter.find_first_not_of("0123456789") != std::string::npos || pid.size() > 18)
    return std::nullopt;
  return std::stoll(pid);
}

}  // namespace

// The pointer leads into the `files` vector, so adding or erasing an entry may leave it dangling.
KnownFile* KnownScan::Find(const std::string& path) {
  for (KnownFile& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

const KnownFile* KnownScan::Find(const std::string& path) const {
  for (const KnownFile& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

Manifest::Manifest(std::filesystem::path outputFolder) : outputFolder_(std::move(outputFolder)) {}

// Works on the text of the paths and follows no symbolic links. With the output folder /out,
// /out/album1/a.jpg becomes "album1/a.jpg", while /other/a.jpg would start with ".." and is kept
// absolute. Relative keys let the output folder be moved as a whole without losing its files.
std::string Manifest::Key(const std::filesystem::path& path) const {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
  const std::filesystem::path base = std::filesystem::absolute(outputFolder_, ec).lexically_normal();
  const std::filesystem::path relative = absolute.lexically_relative(base);
  if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
  return absolute.generic_string();
}

std::filesystem::path Manifest::Resolve(const std::string& key) const {
  const std::filesystem::path path(key);
  return path.is_absolute() ? path : outputFolder_ / path;
}

// Compares size and modification time, not contents. lstat does not follow links, so a symbolic
// link put in the file's place counts as a change, as does a file that is gone or was merely
// begun.
bool Manifest::IsUnchanged(const KnownFile& file) const {
  struct stat st;
  if (!file.written || ::lstat(Resolve(file.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return uint64_t(st.st_size) == file.size && ModificationTimeNs(st) == file.mtimeNs;
}

// Entries of a std::map do not move, so the pointer survives the adding of other scans, but not a
// new Load, which clears the map.
KnownScan* Manifest::Find(const std::string& source) {
  const auto at = scans_.find(source);
  return at == scans_.end() ? nullptr : &at->second;
}

bool Manifest::Load(std::string* problem) {
  scans_.clear();
  runFiles_.clear();
  // A manifest half written by a run killed while saving it; the lock held
  // makes it no one else's.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(StateFolder(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(".manifest.json.part-", 0) == 0) std::filesystem::remove(it->path(), ec);
  const std::filesystem::path path = StateFolder() / "manifest.json";
  std::ifstream in(path, std::ios::binary);
  if (in) {
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    try {
      const json j = json::parse(text);
      if (j.value("version", 0) != kManifestVersion) {
        *problem = path.string() + ": made by another version of sheetsplit";
        return false;
      }
      // Scans are keyed by their source path, so if a source were listed twice the last one would
      // stand.
      for (const json& s : j.value("scans", json::array())) {
        KnownScan scan = ScanFromJson(s);
        scans_[scan.source] = std::move(scan);
      }
      for (const json& f : j.value("run_files", json::array()))
        runFiles_.push_back({f.value("path", ""), f.value("pid", int64_t(0))});
    } catch (const json::exception&) {
      *problem = path.string() + ": damaged (remove it to start afresh)";
      return false;
    }
  }
  // Read after the snapshot, because its steps are the newer ones. It is replayed even when
  // manifest.json does not exist yet, as after a first run that was killed.
  std::ifstream journal(JournalPath(), std::ios::binary);
  std::string line;
  while (std::getline(journal, line)) Replay(line);
  return true;
}

void Manifest::Replay(const std::string& line) {
  json j;
  try {
    j = json::parse(line);
  } catch (const json::exception&) {
    return;  // the last line of a run that was killed while writing it
  }
  if (!j.is_object()) return;
  const std::string op = j.value("op", ""), source = j.value("source", "");
  // Handled before the test for an empty source, since these lines belong to no scan and carry
  // none.
  if (op == "run_file") {
    runFiles_.push_back({j.value("file", ""), j.value("pid", int64_t(0))});
    return;
  }
  if (source.empty()) return;
  KnownScan& scan = scans_[source];
  scan.source = source;
  // A restart takes the new identity but keeps `files`, so what earlier runs left is still known.
  // The scan counts as incomplete until its "done" line, and the process numbers add up without
  // duplicates.
  if (op == "start") {
    scan.identity = {j.value("size", uint64_t(0)), j.value("mtime_ns", int64_t(0)), j.value("hash", "")};
    scan.settings = j.value("settings", "");
    scan.name = j.value("name", "");
    scan.complete = false;
    scan.current.clear();
    const int64_t pid = j.value("pid", int64_t(0));
    if (std::find(scan.pids.begin(), scan.pids.end(), pid) == scan.pids.end()) scan.pids.push_back(pid);
  } else if (op == "intent" || op == "wrote") {
    const std::string file = j.value("file", "");
    KnownFile* known = scan.Find(file);
    if (known == nullptr) {
      KnownFile fresh;
      fresh.path = file;
      scan.files.push_back(std::move(fresh));
      known = &scan.files.back();
    }
    // An "intent" marks the file as unfinished and zeroes its size and time, even if an earlier
    // run had finished it; the "wrote" that follows fills them in. A run killed between the two
    // thus leaves written == false, which MayReplace accepts.
    known->written = op == "wrote";
    known->size = j.value("size", uint64_t(0));
    known->mtimeNs = j.value("mtime_ns", int64_t(0));
    known->confidence.reset();
    if (j.contains("confidence") && j["confidence"].is_number()) known->confidence = j["confidence"].get<double>();
  } else if (op == "removed") {
    const std::string file = j.value("file", "");
    std::erase_if(scan.files, [&](const KnownFile& f) { return f.path == file; });
  } else if (op == "done") {
    scan.complete = true;
    scan.current = j.value("files", std::vector<std::string>());
  }
}

// Call it when no JournalWriter is open any more: the journal is unlinked at the end, and a writer
// still holding it would append to a file that no later Load can find.
bool Manifest::Save(std::string* problem) {
  json scans = json::array();
  for (const auto& [source, scan] : scans_) scans.push_back(ScanToJson(scan));
  json runFiles = json::array();
  for (const RunFile& f : runFiles_) runFiles.push_back({{"path", f.path}, {"pid", f.pid}});
  const std::string text = json{{"version", kManifestVersion}, {"scans", scans}, {"run_files", runFiles}}.dump(
                               1, ' ', false, json::error_handler_t::replace) +
                           "\n";
  const std::filesystem::path path = StateFolder() / "manifest.json";
  const std::filesystem::path temporary = StateFolder() / (".manifest.json.part-" + std::to_string(::getpid()));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const auto fail = [&](int e) {
    *problem = path.string() + ": cannot be written (" + std::strerror(e) + ")";
    ::unlink(temporary.c_str());
    return false;
  };
  if (fd < 0) return fail(errno);
  // On disk before the rename, so that a power cut leaves the old manifest or
  // the new one, never an empty one.
  const bool written = WriteText(fd, text) && ::fsync(fd) == 0;
  // Kept here because close may overwrite errno; the first failure is the one to report.
  const int e = errno;
  if (::close(fd) != 0 || !written) return fail(written ? errno : e);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  // Syncing the folder puts the rename itself on disk before the journal goes. If the run dies
  // with both still there, replaying a scan's steps over the new manifest sets the same records
  // again.
  const int folder = ::open(StateFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  ::unlink(JournalPath().c_str());
  return true;
}

void Manifest::WillWriteForTheRun(const std::filesystem::path& path) const {
  const int fd = ::open(JournalPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteText(fd, Dump({{"op", "run_file"}, {"file", Key(path)}, {"pid", int64_t(::getpid())}}) + "\n");
  ::close(fd);
}

std::optional<ScanIdentity> StatScan(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ScanIdentity{uint64_t(st.st_size), ModificationTimeNs(st), {}};
}

// Returns an empty string when the file cannot be opened, which Begin never takes for a match. The
// text form names the algorithm in front of 16 hex digits.
std::string HashFile(const std::filesystem::path& path, std::string* problem) {
  // 64-bit FNV-1a: it tells a changed scan from the one done before; nobody
  // is expected to forge one.
  uint64_t hash = 0xcbf29ce484222325ull;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = path.string() + ": cannot be read";
    return {};
  }
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    // The last read usually comes up short and fails the stream, but gcount still tells how many
    // bytes arrived, so the tail is hashed before the loop ends.
    const std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      hash ^= uint8_t(buffer[size_t(i)]);
      hash *= 0x100000001b3ull;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016" PRIx64, hash);
  return text;
}

// Holds a reference to the manifest and a bare pointer to `known`, so both must outlive the
// writer. If the journal cannot be opened, Append drops the lines and the scan goes on.
JournalWriter::JournalWriter(const Manifest& manifest, const KnownScan* known, std::string source, bool overwrite)
    : manifest_(manifest), known_(known), source_(std::move(source)), overwrite_(overwrite) {
  fd_ = ::open(manifest_.JournalPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

JournalWriter::~JournalWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void JournalWriter::Append(const std::string& line) {
  if (fd_ < 0) return;
  // One write a line: lines of several workers never mix.
  WriteText(fd_, line + "\n");
}

void JournalWriter::Begin(const ScanIdentity& identity, const std::string& settings, const std::string& name) {
  // Size and time are left out of the comparison, so a scan that was copied or touched but holds
  // the same bytes is still the same scan. Until Begin has run, MayReplace answers false.
  sameScan_ = known_ != nullptr && !identity.hash.empty() && known_->identity.hash == identity.hash &&
              known_->settings == settings;
  Append(Dump({{"op", "start"},
               {"source", source_},
               {"size", identity.size},
               {"mtime_ns", identity.mtimeNs},
               {"hash", identity.hash},
               {"settings", settings},
               {"name", name},
               {"pid", int64_t(::getpid())}}));
}

bool JournalWriter::MayReplace(const std::filesystem::path& path) {
  if (!sameScan_) return false;
  const KnownFile* file = known_->Find(manifest_.Key(path));
  if (file == nullptr) return false;
  // Only a run of this same scan with the same settings, cut short or with a
  // file of its set lost since, hands its files on; a scan that changed since
  // needs the overwrite option like anyone's file.
  return !file->written || manifest_.IsUnchanged(*file);
}

void JournalWriter::WillWrite(const std::filesystem::path& path) {
  Append(Dump({{"op", "intent"}, {"source", source_}, {"file", manifest_.Key(path)}}));
}

// Call it once the file is in its final place and form: the size and time taken here are what
// IsUnchanged compares later.
void JournalWriter::Wrote(const std::filesystem::path& path, std::optional<double> confidence) {
  struct stat st;
  json line = {{"op", "wrote"}, {"source", source_}, {"file", manifest_.Key(path)}};
  if (::lstat(path.c_str(), &st) == 0) {
    line["size"] = uint64_t(st.st_size);
    line["mtime_ns"] = ModificationTimeNs(st);
  }
  line["confidence"] = confidence ? json(*confidence) : json(nullptr);
  Append(Dump(line));
}

void JournalWriter::Done(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> keys;
  for (const std::filesystem::path& f : files) keys.push_back(manifest_.Key(f));
  if (overwrite_ && known_ != nullptr) {
    for (const KnownFile& old : known_->files) {
      // If the earlier run had files 1 to 3 and this one wrote 1 and 2, file 3 is deleted.
      if (std::find(keys.begin(), keys.end(), old.path) != keys.end()) continue;
      std::error_code ec;
      std::filesystem::remove(manifest_.Resolve(old.path), ec);
      // remove sets no error for a file that is already gone, so that one is struck off the record
      // too.
      if (!ec) Append(Dump({{"op", "removed"}, {"source", source_}, {"file", old.path}}));
    }
  }
  // Comes last, so a run killed while clearing old files leaves the scan incomplete.
  Append(Dump({{"op", "done"}, {"source", source_}, {"files", keys}}));
}

int RemoveTemporaryFiles(const std::filesystem::path& folder, const std::vector<int64_t>& pids) {
  int removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::optional<int64_t> owner = TemporaryFilesOwner(it->path().filename().string());
    if (!owner || std::find(pids.begin(), pids.end(), *owner) == pids.end()) continue;
    // An error code of its own, because `ec` ends the loop: one file that cannot be deleted must
    // not stop the search for the others.
    std::error_code removeError;
    if (std::filesystem::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

}  // namespace sheetsplit
