// What the output folder remembers between runs, in its ".sheetsplit" folder:
// each scan done or begun, who it is (size, time, content hash, settings), the
// name it was given and every file it wrote or began to write.
//
// manifest.json is replaced as a whole, by a rename. Between two such
// replacements the workers append one line a step to the journal beside it
// (a scan begun, a file about to be written, a file written, a file removed,
// a scan done), each with a single write: a run killed at any point leaves at
// worst a last line cut short, which the next run passes over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/sheetsplit/host_side.h"

namespace sheetsplit {

constexpr const char* kStateFolderName = ".sheetsplit";

struct ScanIdentity {
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  std::string hash;  // of the whole file's bytes
  bool operator==(const ScanIdentity&) const = default;
};

struct KnownFile {
  std::string path;      // relative to the output folder when inside it
  bool written = false;  // otherwise only begun
  uint64_t size = 0;     // when written
  int64_t mtimeNs = 0;
  std::optional<double> confidence;
};

struct KnownScan {
  std::string source;  // absolute
  ScanIdentity identity;
  std::string settings;  // what decides the files' contents
  std::string name;      // relative folder and stem, "album1/scan001"
  bool complete = false;
  std::vector<KnownFile> files;      // every file of it the folder holds or may hold
  std::vector<std::string> current;  // the files of its complete run, in order
  std::vector<int64_t> pids;         // the processes that wrote for it
  KnownFile* Find(const std::string& path);
  const KnownFile* Find(const std::string& path) const;
};

class Manifest {
 public:
  explicit Manifest(std::filesystem::path outputFolder);
  // Reads manifest.json and replays the journal; a missing manifest is an
  // empty one. Only with the output folder's lock held. On failure, a line
  // for the user.
  bool Load(std::string* problem);
  // Writes manifest.json anew and empties the journal.
  bool Save(std::string* problem);

  KnownScan* Find(const std::string& source);
  const std::map<std::string, KnownScan>& scans() const { return scans_; }

  // The form a path takes in the manifest, and back.
  std::string Key(const std::filesystem::path& path) const;
  std::filesystem::path Resolve(const std::string& key) const;
  std::filesystem::path StateFolder() const { return outputFolder_ / kStateFolderName; }
  std::filesystem::path JournalPath() const { return StateFolder() / "journal"; }

  // The file was written by this scan's run and nobody changed it since.
  bool IsUnchanged(const KnownFile& file) const;

 private:
  void Replay(const std::string& line);
  std::filesystem::path outputFolder_;
  std::map<std::string, KnownScan> scans_;
};

// The content hash a scan is known by.
std::string HashFile(const std::filesystem::path& path, std::string* problem);
std::optional<ScanIdentity> StatScan(const std::filesystem::path& path);

// Appends a scan's steps to the journal; used in the worker that runs it.
class JournalWriter : public SaveJournal {
 public:
  // `known`: what the manifest knew of the scan when the batch began, or null.
  JournalWriter(const Manifest& manifest, const KnownScan* known, std::string source, bool overwrite);
  ~JournalWriter() override;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  void Begin(const ScanIdentity& identity, const std::string& settings, const std::string& name);
  bool MayReplace(const std::filesystem::path& path) override;
  void WillWrite(const std::filesystem::path& path) override;
  void Wrote(const std::filesystem::path& path, std::optional<double> confidence) override;
  // The scan is done: its files are `files`. With overwrite, files it had
  // before and did not write again are removed.
  void Done(const std::vector<std::filesystem::path>& files);

 private:
  void Append(const std::string& line);
  const Manifest& manifest_;
  const KnownScan* known_;
  std::string source_;
  bool overwrite_;
  bool sameScan_ = false;  // the bytes and settings of the run the manifest knows
  int fd_ = -1;
};

// Removes the writer's temporary files (".<name>.part-<pid>-<n>") in `folder`
// that belong to one of `pids`; returns how many went.
int RemoveTemporaryFiles(const std::filesystem::path& folder, const std::vector<int64_t>& pids);

}  // namespace sheetsplit
