#include "tools/sheetsplit/batch_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <set>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "tools/sheetsplit/inputs.h"
#include "tools/sheetsplit/manifest.h"
#include "tools/sheetsplit/outcome_json.h"
#include "tools/sheetsplit/progress.h"
#include "tools/sheetsplit/review_page.h"
#include "tools/sheetsplit/workers.h"

namespace sheetsplit {
namespace {

volatile std::sig_atomic_t gStopSignal = 0;

void NoteStop(int signal) { gStopSignal = signal; }

void CatchStops() {
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for the lock or for a worker ends at once.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int CoreCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int(online) : 1;
}

// One scan of the batch as planned before any is run.
struct PlannedScan {
  ScanInput input;
  std::string source;  // absolute, the manifest's key
  ScanTarget target;
  std::string name;  // target.relativeFolder / target.stem, generic
  const KnownScan* known = nullptr;
  std::optional<ScanIdentity> identity;  // none when the file cannot be looked at
  bool skip = false;                     // done and complete in an earlier run
};

// Held for the whole run: a second run into the same folder waits or refuses.
class FolderLock {
 public:
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // On failure, a line for the user.
  bool Take(const std::filesystem::path& stateFolder, bool wait, std::string* problem) {
    const std::filesystem::path path = stateFolder / "lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      *problem = std::string("cannot be written (") + std::strerror(errno) + ")";
      return false;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) {
      *problem = std::string("cannot be locked (") + std::strerror(errno) + ")";
      return false;
    }
    if (!wait) {
      *problem = "is in use by another sheetsplit; give --wait to wait for it";
      return false;
    }
    std::fprintf(stderr, "sheetsplit: waiting for another sheetsplit writing into the output folder\n");
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR || gStopSignal != 0) {
        *problem = "was still in use by another sheetsplit when the wait was stopped";
        return false;
      }
    }
    return true;
  }

 private:
  int fd_ = -1;
};

std::string Settings(const RunOptions& o) {
  const DetectionOptions& d = o.detection;
  nlohmann::json j = {{"format", FileExtension(o.format)},
                      {"alt", o.altKeyDown},
                      {"working_size", d.workingSidePx},
                      {"contrast", d.contrastSigmas},
                      {"min_area", d.minAreaFraction},
                      {"min_side", d.minSideFraction},
                      {"refine", d.refine},
                      {"refine_reach", d.refineReachPx}};
  if (o.format == ImageFormat::kJpeg) j["quality"] = o.jpegQuality;
  return j.dump();
}

// The manifest's key for a scan: the same file named through a link or by
// another relative path is the same scan.
std::string SourceKey(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec) canonical = std::filesystem::absolute(path, ec).lexically_normal();
  return canonical.generic_string();
}

// The subfolder a scan's photographs go to: the scan's own folder below the
// folder given, each part made safe as a name is.
std::filesystem::path MirroredFolder(const std::filesystem::path& relative) {
  std::filesystem::path safe;
  for (const std::filesystem::path& part : relative) safe /= SanitiseStem(part.string());
  return safe;
}

// Whether the folder already holds photographs under `stem` from anyone.
class FolderNames {
 public:
  bool HasPhotographsOf(const std::filesystem::path& folder, const std::string& stem) {
    auto [at, fresh] = names_.try_emplace(folder);
    if (fresh) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        at->second.push_back(it->path().filename().string());
    }
    for (const std::string& name : at->second) {
      if (name.size() < stem.size() + 2 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '-')
        continue;
      const char next = name[stem.size() + 1];
      if ((next >= '0' && next <= '9') || next == 'p') return true;
    }
    return false;
  }

 private:
  std::map<std::filesystem::path, std::vector<std::string>> names_;
};

// Names for every scan, the same whatever the number of workers: a scan the
// manifest knows keeps its name; the others take theirs in the order given,
// with "~2", "~3", ... where the name is taken.
void AssignNames(std::vector<PlannedScan>& scans, const Manifest* manifest, const CommandLine& line) {
  std::set<std::string> taken;
  std::set<std::string> sources;
  for (const PlannedScan& s : scans) sources.insert(s.source);
  if (manifest != nullptr)
    for (const auto& [source, known] : manifest->scans())
      if (!sources.count(source) && !known.name.empty()) taken.insert(known.name);
  const auto claim = [&](PlannedScan& s, const std::filesystem::path& relative, const std::string& stem) {
    s.target = {line.run.outputFolder / relative, relative, stem};
    s.name = (relative / stem).generic_string();
    taken.insert(s.name);
  };
  const auto relativeOf = [&](const PlannedScan& s) {
    return line.flat ? std::filesystem::path() : MirroredFolder(s.input.relativeFolder);
  };
  // The name an earlier run gave, while it is still of the form this run
  // would give: in the same subfolder, the same stem, with or without a counter.
  const auto stillFits = [&](const PlannedScan& s, const std::string& base) {
    const std::filesystem::path name(s.known->name);
    const std::string stem = name.filename().string();
    if (name.parent_path() != relativeOf(s) || stem.compare(0, base.size(), base) != 0) return false;
    const std::string counter = stem.substr(base.size());
    return counter.empty() ||
           (counter.size() > 1 && counter[0] == '~' && counter.find_first_not_of("0123456789", 1) == std::string::npos);
  };
  for (PlannedScan& s : scans) {
    const std::string base = SanitiseStem(s.input.path.stem().string());
    if (s.known == nullptr || s.known->name.empty() || taken.count(s.known->name) || !stillFits(s, base)) continue;
    const std::filesystem::path name(s.known->name);
    claim(s, name.parent_path(), name.filename().string());
  }
  FolderNames existing;
  for (PlannedScan& s : scans) {
    if (!s.name.empty()) continue;
    const std::filesystem::path relative = relativeOf(s);
    const std::string base = SanitiseStem(s.input.path.stem().string());
    std::string stem = base;
    for (int k = 2;; ++k) {
      const bool free = !taken.count((relative / stem).generic_string()) &&
                        (line.run.overwrite || !line.run.saveAndClose ||
                         !existing.HasPhotographsOf(line.run.outputFolder / relative, stem));
      if (free) break;
      stem = base + "~" + std::to_string(k);
    }
    claim(s, relative, stem);
  }
}

// Done before, complete, and nothing changed since: the scan, the settings,
// the name and every file it wrote.
bool DoneBefore(const PlannedScan& s, const Manifest& manifest, const std::string& settings) {
  const KnownScan* k = s.known;
  if (k == nullptr || !k->complete || k->settings != settings || k->name != s.name || !s.identity) return false;
  if (k->identity.size != s.identity->size) return false;
  if (k->identity.mtimeNs != s.identity->mtimeNs) {
    std::string problem;
    if (HashFile(s.input.path, &problem) != k->identity.hash) return false;
  }
  for (const std::string& path : k->current) {
    const KnownFile* file = k->Find(path);
    if (file == nullptr || !manifest.IsUnchanged(*file)) return false;
  }
  return true;
}

// The page number in a photograph's file name: 2 for "<stem>-p2-01.png", 0 for "<stem>-01.png".
int PageOf(const std::string& fileName, const std::string& stem) {
  if (fileName.size() < stem.size() + 3 || fileName.compare(stem.size(), 2, "-p") != 0) return 0;
  return std::atoi(fileName.c_str() + stem.size() + 2);
}

std::optional<std::filesystem::path> IfThere(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? std::optional(path) : std::nullopt;
}

// What an earlier run tells of a scan it did.
ScanOutcome EarlierOutcome(const PlannedScan& s, const Manifest& manifest, const RunOptions& options) {
  ScanOutcome o;
  o.scan = s.input.path;
  o.doneEarlier = true;
  std::set<int> pages;
  for (const std::string& key : s.known->current) {
    PhotoOutcome p;
    p.written = manifest.Resolve(key);
    p.page = PageOf(p.written->filename().string(), s.target.stem);
    if (const KnownFile* f = s.known->Find(key)) p.confidence = f->confidence;
    pages.insert(p.page);
    o.photos.push_back(std::move(p));
  }
  if (options.reviewFolder) {
    const std::string base = (*options.reviewFolder / s.target.relativeFolder / s.target.stem).string();
    for (int page : pages.empty() ? std::set<int>{0} : pages) {
      const std::string pageBase = page == 0 ? base : base + "-p" + std::to_string(page);
      if (auto preview = IfThere(pageBase + ".jpg")) o.reviewPreviews.push_back(*preview);
      int n = 0;
      for (PhotoOutcome& p : o.photos)
        if (p.page == page) p.thumbnail = IfThere(pageBase + "-" + std::to_string(++n) + ".jpg");
    }
  }
  return o;
}

std::string LostOutcome(const ScanInput& input, const std::string& how) {
  ScanOutcome o;
  o.scan = input.path;
  o.error = input.path.string() + ": the worker running it " + how;
  return OutcomeToWire(o).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs one scan in a worker and returns its outcome as a line.
std::string WorkOn(const PlannedScan& s, const RunOptions& options, const Manifest* manifest) {
  std::set<std::filesystem::path> written;
  std::optional<JournalWriter> journal;
  if (manifest != nullptr) {
    journal.emplace(*manifest, s.known, s.source, options.overwrite);
    ScanIdentity identity = s.identity.value_or(ScanIdentity{});
    std::string problem;
    if (s.identity) identity.hash = HashFile(s.input.path, &problem);
    journal->Begin(identity, Settings(options), s.name);
  }
  ScanOutcome outcome = RunScan(s.input.path, s.target, options, &written, journal ? &*journal : nullptr);
  if (journal && outcome.ok()) {
    std::vector<std::filesystem::path> photos;
    for (const PhotoOutcome& p : outcome.photos)
      if (p.written) photos.push_back(*p.written);
    journal->Done(photos);
  }
  return OutcomeToWire(outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every folder the run writes into, for the temporary files a stop leaves.
std::set<std::filesystem::path> FoldersWrittenInto(const std::vector<PlannedScan>& scans, const RunOptions& options) {
  std::set<std::filesystem::path> folders;
  for (const PlannedScan& s : scans) folders.insert(s.target.folder);
  if (options.previewFile) {
    std::error_code ec;
    const std::filesystem::path preview = *options.previewFile;
    if (std::filesystem::is_directory(preview, ec)) {
      for (const PlannedScan& s : scans) folders.insert(preview / s.target.relativeFolder);
    } else {
      folders.insert(preview.has_parent_path() ? preview.parent_path() : std::filesystem::path("."));
    }
  }
  if (options.reviewFolder)
    for (const PlannedScan& s : scans) folders.insert(*options.reviewFolder / s.target.relativeFolder);
  return folders;
}

// What runs before interrupted left: their temporary files, recognised by
// name and by the processes the manifest says wrote for the scan.
void RemoveEarlierTemporaryFiles(const Manifest& manifest) {
  std::map<std::filesystem::path, std::vector<int64_t>> owners;
  for (const auto& [source, scan] : manifest.scans()) {
    std::set<std::filesystem::path> folders;
    for (const KnownFile& f : scan.files) folders.insert(manifest.Resolve(f.path).parent_path());
    for (const std::filesystem::path& folder : folders) {
      std::vector<int64_t>& pids = owners[folder];
      pids.insert(pids.end(), scan.pids.begin(), scan.pids.end());
    }
  }
  for (const auto& [folder, pids] : owners) RemoveTemporaryFiles(folder, pids);
}

class Batch {
 public:
  explicit Batch(const CommandLine& line) : line_(line), options_(line.run) {}

  int Run() {
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    CatchStops();
    if (const int status = PrepareOutputFolder(); status != kExitDone) return status;
    PlanScans();
    ReporterOptions reporting{line_.quiet, line_.json, !options_.saveAndClose, terminal, options_.outputFolder};
    Reporter reporter(scans_.size(), reporting);
    for (const std::string& problem : listingProblems_) reporter.Problem("sheetsplit: " + problem);
    const bool stopped = RunScans(reporter);
    if (stopped) TellTheRest(reporter);
    FinishManifest(reporter);
    if (line_.json) std::printf("%s\n", ReportJson(Told()).c_str());
    if (line_.review && !stopped) {
      std::string problem;
      if (!WriteReviewPage(*line_.review, Told(), &problem)) {
        reporter.Problem("sheetsplit: " + problem);
        ++extraFailures_;
      }
    }
    const size_t notRun = size_t(std::count(outcomes_.begin(), outcomes_.end(), std::nullopt));
    BatchCounts counts = CountOutcomes(Told(), notRun);
    counts.failed += extraFailures_;
    reporter.Summary(counts, stopped);
    if (stopped) return 128 + int(gStopSignal);
    return counts.failed == 0 ? kExitDone : kExitSomeFailed;
  }

 private:
  // The output folder is made and locked before any scan is read, so that a
  // folder that cannot be written fails the run at once.
  int PrepareOutputFolder() {
    const bool used = options_.saveAndClose || line_.review.has_value();
    if (!used) return kExitDone;
    const std::filesystem::path& out = options_.outputFolder;
    const std::filesystem::path state = out / kStateFolderName;
    std::error_code ec;
    std::filesystem::create_directories(state, ec);
    std::string problem;
    if (ec)
      problem = "cannot be written (" + ec.message() + ")";
    else if (::access(state.c_str(), W_OK) != 0 || ::access(out.c_str(), W_OK) != 0)
      problem = std::string("cannot be written (") + std::strerror(errno) + ")";
    else
      lock_.Take(state, line_.wait, &problem);
    if (!problem.empty()) {
      std::fprintf(stderr, "sheetsplit: %s: the output folder %s\n", out.string().c_str(), problem.c_str());
      return gStopSignal != 0 ? 128 + int(gStopSignal) : kExitSomeFailed;
    }
    if (options_.saveAndClose) {
      manifest_.emplace(out);
      if (!manifest_->Load(&problem)) {
        std::fprintf(stderr, "sheetsplit: %s\n", problem.c_str());
        return kExitSomeFailed;
      }
      RemoveEarlierTemporaryFiles(*manifest_);
      if (!manifest_->Save(&problem)) {
        std::fprintf(stderr, "sheetsplit: %s\n", problem.c_str());
        return kExitSomeFailed;
      }
    }
    if (line_.review) options_.reviewFolder = state / "review";
    return kExitDone;
  }

  void PlanScans() {
    std::vector<std::filesystem::path> skip{options_.outputFolder};
    if (options_.previewFile) skip.push_back(*options_.previewFile);
    InputListing listing = ListScans(line_.inputs, line_.recursive, skip);
    listingProblems_ = std::move(listing.problems);
    extraFailures_ = listingProblems_.size();
    std::set<std::string> sources;
    // The photographs of earlier runs, found in a folder that is also the
    // output folder, are not scans.
    std::set<std::string> photographs;
    if (manifest_)
      for (const auto& [source, known] : manifest_->scans())
        for (const KnownFile& f : known.files) photographs.insert(SourceKey(manifest_->Resolve(f.path)));
    for (ScanInput& input : listing.scans) {
      PlannedScan s;
      s.source = SourceKey(input.path);
      if (input.foundInFolder && photographs.count(s.source)) continue;
      // A scan named twice, or given by name and found in a folder, runs once.
      if (!sources.insert(s.source).second) continue;
      s.input = std::move(input);
      if (manifest_) s.known = manifest_->Find(s.source);
      s.identity = StatScan(s.input.path);
      scans_.push_back(std::move(s));
    }
    AssignNames(scans_, manifest_ ? &*manifest_ : nullptr, line_);
    const std::string settings = Settings(options_);
    for (PlannedScan& s : scans_) {
      std::error_code ec;
      if (options_.saveAndClose) std::filesystem::create_directories(s.target.folder, ec);
      s.skip = manifest_ && !options_.overwrite && DoneBefore(s, *manifest_, settings);
    }
  }

  // Returns whether a stop cut the run short.
  bool RunScans(Reporter& reporter) {
    outcomes_.assign(scans_.size(), std::nullopt);
    std::vector<size_t> tasks;
    for (size_t i = 0; i < scans_.size(); ++i) {
      if (scans_[i].skip)
        outcomes_[i] = EarlierOutcome(scans_[i], *manifest_, options_);
      else
        tasks.push_back(i);
    }
    TellInOrder(reporter);
    if (gStopSignal != 0) return true;

    const int jobs = line_.jobs > 0 ? line_.jobs : CoreCount();
    const int workers = int(std::min<size_t>(size_t(jobs), std::max<size_t>(1, tasks.size())));
    // Each worker's own OpenCV threads share the cores with the others; twice
    // its share, so that the last scans, running when the others are done,
    // use the cores those leave idle. The extra threads cost little while all
    // run.
    const int threadsEach = std::min(CoreCount(), std::max(1, 2 * CoreCount() / workers));
    size_t ended = scans_.size() - tasks.size(), ranNow = 0;
    const Manifest* manifest = manifest_ ? &*manifest_ : nullptr;
    const WorkerPoolResult pool = RunInWorkers(
        tasks.size(), workers,
        [&](size_t t) {
          cv::setNumThreads(threadsEach);
          return WorkOn(scans_[tasks[t]], options_, manifest);
        },
        [&](size_t t, const std::string& line) {
          ScanOutcome outcome;
          try {
            outcome = OutcomeFromWire(nlohmann::json::parse(line));
          } catch (const nlohmann::json::exception&) {
            outcome.error = scans_[tasks[t]].input.path.string() + ": the worker's answer cannot be read";
          }
          outcome.scan = scans_[tasks[t]].input.path;
          outcomes_[tasks[t]] = std::move(outcome);
          reporter.Ended(++ended, ++ranNow);
          TellInOrder(reporter);
        },
        [&](size_t t, const std::string& how) { return LostOutcome(scans_[tasks[t]].input, how); }, &gStopSignal);
    workerPids_.assign(pool.workers.begin(), pool.workers.end());
    // A worker stopped or dead in the middle of a write leaves its temporary file.
    for (const std::filesystem::path& folder : FoldersWrittenInto(scans_, options_))
      RemoveTemporaryFiles(folder, workerPids_);
    return pool.stopped;
  }

  // After a stop, what did end is still told, in order, leaving out what did not.
  void TellTheRest(Reporter& reporter) {
    for (size_t i = told_; i < outcomes_.size(); ++i)
      if (outcomes_[i]) reporter.Tell(i, *outcomes_[i]);
    told_ = outcomes_.size();
  }

  void TellInOrder(Reporter& reporter) {
    while (told_ < outcomes_.size() && outcomes_[told_]) {
      reporter.Tell(told_, *outcomes_[told_]);
      ++told_;
    }
  }

  // The journal the workers appended to is folded into the manifest.
  void FinishManifest(Reporter& reporter) {
    if (!manifest_) return;
    std::string problem;
    if (!manifest_->Load(&problem) || !manifest_->Save(&problem)) {
      reporter.Problem("sheetsplit: " + problem);
      ++extraFailures_;
    }
  }

  std::vector<ScanOutcome> Told() const {
    std::vector<ScanOutcome> told;
    for (const auto& o : outcomes_)
      if (o) told.push_back(*o);
    return told;
  }

  const CommandLine& line_;
  RunOptions options_;
  FolderLock lock_;
  std::optional<Manifest> manifest_;
  std::vector<PlannedScan> scans_;
  std::vector<std::string> listingProblems_;
  size_t extraFailures_ = 0;
  std::vector<std::optional<ScanOutcome>> outcomes_;
  size_t told_ = 0;
  std::vector<int64_t> workerPids_;
};

}  // namespace

int RunBatch(const CommandLine& line) { return Batch(line).Run(); }

}  // namespace sheetsplit
