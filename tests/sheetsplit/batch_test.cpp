// The batch as a user meets it: the command line, workers, a run stopped and
// finished, names, the lock on the output folder.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/sheetsplit/cli_testing.h"
#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/command_line.h"
#include "tools/sheetsplit/host_side.h"
#include "tools/sheetsplit/progress.h"

namespace sheetsplit {
namespace {

using namespace cli_testing;

using testing::FreshFolder;

// It returns void because ASSERT_TRUE needs a function that can return early. A failed write ends
// only this helper, and the test that called it goes on. The bytes are PNG whatever the extension
// of the path says, so a sheet named .jpg or given no extension still holds a PNG.
void WriteSheet(const GeneratorOptions& options, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const WriteResult written = WriteImageFile(GenerateSheet(options).image, path, ImageFormat::kPng, true);
  ASSERT_TRUE(written.ok()) << written.error;
}

// The photo count here is what the file counts in the tests rest on: five of these sheets at the
// default of two make ten photographs.
GeneratorOptions SmallSheet(uint64_t seed, int photos = 2) {
  return {.seed = seed, .widthPx = 700, .heightPx = 1000, .photoCount = photos};
}

// This is polled against folders that a run may not have made yet. A missing folder sets ec and
// the answer is false, where the throwing iterator would end the test. Names that begin with a dot
// are passed over, so a hidden file does not count as a photograph.
bool HasPhotograph(const std::filesystem::path& out) {
  std::error_code ec;
  // The default-constructed iterator is the end. The step is increment(ec) and not ++, because ++
  // throws if a folder cannot be read halfway through the walk.
  for (auto it = std::filesystem::recursive_directory_iterator(out, ec); !ec && it != decltype(it)(); it.increment(ec))
    if (it->path().extension() == ".png" && it->path().filename().string()[0] != '.') return true;
  return false;
}

// Unlike HasPhotograph this uses the throwing iterator, so the folder must exist when it is
// called. The paths come back whole, ready to compare with a path built from the output folder.
std::vector<std::string> TemporaryFilesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".part-") != std::string::npos) found.push_back(entry.path().string());
  return found;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// ---- The command line

TEST(CommandLineParsing, ReadsLongShortAndJoinedForms) {
  // A row that leaves an option out states its default: jobs is 0 without -j, and the output
  // folder is "." without -o. In a cluster such as -rqj only the last letter may take a value,
  // here the "2" of the next argument.
  const struct { const char* name; std::vector<std::string> args; const char* out; int jobs; bool recursive, quiet; } kCases[] = {
      {"long, apart", {"--out", "o1", "--jobs", "3", "s"}, "o1", 3, false, false},
      {"long, joined", {"--out=o2", "--jobs=4", "--recursive", "s"}, "o2", 4, true, false},
      {"short, apart", {"-o", "o3", "-j", "5", "-q", "s"}, "o3", 5, false, true},
      {"short, joined", {"-oo4", "-j6", "s"}, "o4", 6, false, false},
      {"short flags together", {"-rq", "-o", "o5", "s"}, "o5", 0, true, true},
      {"value last in a cluster", {"-rqj", "2", "s"}, ".", 2, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    // ASSERT leaves the whole test and not just this case, since the fields below mean nothing
    // after a parse error.
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.line.run.outputFolder, c.out);
    EXPECT_EQ(parsed.line.jobs, c.jobs);
    EXPECT_EQ(parsed.line.recursive, c.recursive);
    EXPECT_EQ(parsed.line.quiet, c.quiet);
    EXPECT_EQ(parsed.line.inputs, std::vector<std::filesystem::path>{"s"});
  }
  // Everything after "--" is an input, so "-scan" is taken as a file name although it begins with
  // a dash.
  const ParsedCommandLine values =
      ParseCommandLine({"--quality", "80", "--max-pixels=1000", "-f", "jpeg", "--flat", "--wait", "--", "-scan"});
  ASSERT_EQ(values.error, "");
  EXPECT_EQ(values.line.run.jpegQuality, 80);
  EXPECT_EQ(values.line.run.maxPixels, 1000u);
  EXPECT_EQ(values.line.run.format, ImageFormat::kJpeg);
  EXPECT_TRUE(values.line.flat && values.line.wait);
  EXPECT_EQ(values.line.inputs, std::vector<std::filesystem::path>{"-scan"});
  // The defaults the loader and the writer are handed.
  const ParsedCommandLine defaults = ParseCommandLine({"s"});
  EXPECT_EQ(defaults.line.run.jpegQuality, 95);
  EXPECT_EQ(defaults.line.run.maxPixels, 300'000'000u);
}

TEST(CommandLineParsing, SaysWhatIsWrongInOneLine) {
  // Each text is only the beginning of the message expected. An option given in its short form is
  // reported by its long name, so -o without a folder complains about --out.
  const struct { const char* name; std::vector<std::string> args; const char* error; } kCases[] = {
      {"no jobs", {"-j", "0", "s"}, "--jobs takes 1 to 1024"},
      {"jobs not a number", {"--jobs=two", "s"}, "--jobs takes 1 to 1024"},
      {"quality too high", {"--quality", "101", "s"}, "--quality takes 1 to 100"},
      {"pixels negative", {"--max-pixels", "-5", "s"}, "--max-pixels takes a whole number"},
      {"flag with a value", {"--overwrite=yes", "s"}, "--overwrite takes no value"},
      {"unknown short", {"-x", "s"}, "unknown option -x"},
      {"unknown long", {"--frobnicate=1", "s"}, "unknown option --frobnicate"},
      {"out missing its folder", {"s", "-o"}, "--out needs a folder"},
      {"out empty", {"--out=", "s"}, "--out needs a folder"},
      {"nothing to do", {"-q"}, "no scan given"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string error = ParseCommandLine(c.args).error;
    // rfind with position 0 can match only at the start, which makes this a test for a prefix. The
    // parser may add more after it, as long as it stays on the same line.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(CommandLine, UsageErrorsTakeTwoLinesAndVersionOne) {
  const std::filesystem::path scratch = FreshFolder("batch-usage");
  const CliRun bad = Sheetsplit({"--frobnicate", "a.png"}, scratch);
  // Status 2 is for a command line that cannot be understood. Status 1, in the tests below, is for
  // a run that started and could not do all of its work.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "sheetsplit: unknown option --frobnicate\nTry 'sheetsplit --help'\n");
  const CliRun version = Sheetsplit({"--version"}, scratch);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("sheetsplit ", 0), 0u);
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
  std::filesystem::remove_all(scratch);
}

// ---- Workers

TEST(Batch, TheOutcomeDoesNotDependOnTheNumberOfWorkers) {
  const std::filesystem::path folder = FreshFolder("batch-workers");
  for (int i = 1; i <= 5; ++i) WriteSheet(SmallSheet(80 + i), folder / "scans" / ("sheet" + std::to_string(i) + ".png"));
  // The file opens with the eight-byte PNG signature and then holds no valid chunk, so it looks
  // like a PNG by name and by first bytes and fails only when it is read.
  std::ofstream(folder / "scans" / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
  std::map<int, CliRun> runs;
  std::map<int, std::map<std::string, std::string>> files;
  for (const int jobs : {1, 3}) {
    const std::string out = (folder / ("out" + std::to_string(jobs))).string();
    runs[jobs] = Sheetsplit({"-j", std::to_string(jobs), "--report", "json", "-o", out, (folder / "scans").string()}, folder);
    // The two runs write to out1 and out3, and those paths appear in what they print. Both become
    // OUT, so that any difference left comes from the number of workers.
    runs[jobs].out = Replaced(runs[jobs].out, out, "OUT");
    runs[jobs].err = Replaced(runs[jobs].err, out, "OUT");
    files[jobs] = FilesBelow(out);
  }
  // The broken scan alone makes the status 1. The other five are still written in full, which the
  // ten files below show.
  EXPECT_EQ(runs[1].status, 1);
  EXPECT_EQ(runs[3].status, runs[1].status);
  EXPECT_EQ(runs[3].out, runs[1].out);
  EXPECT_EQ(runs[3].err, runs[1].err);
  EXPECT_EQ(files[3], files[1]);
  EXPECT_EQ(files[1].size(), 10u);

  // Progress reaches a file, a line a scan in the order given, and the last
  // line counts what is there.
  const std::string scans = (folder / "scans").string();
  // "broken.png" sorts before "sheet1.png", so the scan that fails is number 1 of 6 and sheet5 is
  // the last, also when three workers finish in another order.
  EXPECT_NE(runs[1].err.find("[1/6] " + scans + "/broken.png: failed\n"), std::string::npos) << runs[1].err;
  EXPECT_NE(runs[1].err.find("[6/6] " + scans + "/sheet5.png: 2 photographs\n"), std::string::npos) << runs[1].err;
  const std::string last = "10 photographs from 5 scans in OUT/ (1 failed, see above)\n";
  ASSERT_GE(runs[1].err.size(), last.size());
  EXPECT_EQ(runs[1].err.substr(runs[1].err.size() - last.size()), last);
  const nlohmann::json report = nlohmann::json::parse(runs[1].out);
  // The failed scan has an entry too, hence six for five good sheets. It stands first, so index 1
  // below is the first scan that has photographs.
  ASSERT_EQ(report["scans"].size(), 6u);
  // A clear generated print scores at or above the weak mark, never above 1.
  ASSERT_TRUE(report["scans"][1]["photos"][0]["confidence"].is_number());
  EXPECT_GE(report["scans"][1]["photos"][0]["confidence"].get<double>(), sheetsplit::kWeakOutlineConfidence);
  EXPECT_LE(report["scans"][1]["photos"][0]["confidence"].get<double>(), 1.0);
  std::filesystem::remove_all(folder);
}

TEST(Batch, OnATerminalProgressIsOneLiveLine) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  const std::filesystem::path folder = FreshFolder("batch-terminal");
  WriteSheet(SmallSheet(171), folder / "scans" / "a.png");
  WriteSheet(SmallSheet(172), folder / "scans" / "b.png");
  // script(1) runs the command on a terminal of its own and copies what it
  // shows into the file.
  const std::string command = "script -qec \"'" + std::string(SHEETSPLIT_CLI) + "' -o '" +
                              (folder / "out").string() + "' '" + (folder / "scans").string() +
                              "' >/dev/null\" '" + (folder / "typescript").string() + "' >/dev/null 2>&1";
  // Only stderr reaches the terminal, because the inner redirection throws stdout away. With -e
  // script returns the status of the command it ran, so 0 means that sheetsplit itself succeeded.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string shown = Slurp(folder / "typescript");
  // A carriage return followed by ESC[K goes back to the first column and clears the line, so each
  // count is drawn over the one before.
  EXPECT_NE(shown.find("\r\033[K[1/2] "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[K[2/2] "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" scans/s"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("a.png: 2 photographs"), std::string::npos) << shown;  // no line a scan
  std::filesystem::remove_all(folder);
}

TEST(Batch, AnOutputFolderThatCannotBeWrittenStopsTheRunBeforeAnyScanIsRead) {
  const std::filesystem::path folder = FreshFolder("batch-unwritable");
  // An ordinary file stands where the output folder should be. Nothing can be created below it,
  // and the system's reason is "Not a directory".
  std::ofstream(folder / "a file") << "x";
  // A scan read would say "no such file".
  const CliRun run = Sheetsplit({"-o", (folder / "a file").string(), (folder / "missing.png").string()}, folder);
  EXPECT_EQ(run.status, 1);
  // The whole of stderr is compared, so any word about missing.png would fail the test as well.
  EXPECT_EQ(run.err, "sheetsplit: " + (folder / "a file").string() +
                         ": the output folder cannot be written (Not a directory)\n");
  EXPECT_EQ(run.out, "");
  std::filesystem::remove_all(folder);
}

// ---- Stopped and finished

TEST(Batch, ARunStoppedMidwayIsFinishedByTheSameCommand) {
  const std::filesystem::path folder = FreshFolder("batch-resume");
  const std::filesystem::path scans = folder / "scans";
  for (int i = 1; i <= 8; ++i)
    WriteSheet({.seed = uint64_t(90 + i), .widthPx = 1200, .heightPx = 1700, .photoCount = 3},
               scans / ("page" + std::to_string(i) + ".png"));
  const std::filesystem::path reference = folder / "reference";
  // A run left alone gives the files that every resumed run must match: eight scans of three
  // photographs, 24 in all.
  ASSERT_EQ(Sheetsplit({"-j", "2", "-o", reference.string(), scans.string()}, folder).status, 0);
  const std::map<std::string, std::string> want = FilesBelow(reference);
  ASSERT_EQ(want.size(), 24u);

  // The statuses follow the shell's rule of 128 plus the signal number: 143 is 128 + 15 and 130 is
  // 128 + 2. A terminal sends Ctrl-C to the whole foreground group, so the last case signals the
  // negative pid, which reaches the workers as well as the parent. That works only if the run
  // leads a process group of its own.
  const struct { const char* name; int signal; bool wholeGroup; int status; } kCases[] = {
      {"killed", SIGKILL, false, 128 + SIGKILL},
      {"terminated", SIGTERM, false, 143},
      {"interrupted", SIGINT, false, 130},
      {"Ctrl-C on the terminal", SIGINT, true, 130},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path out = folder / c.name;
    const std::vector<std::string> command = {"-j", "2", "-o", out.string(), scans.string()};
    Running run(command, folder);
    // Stopped once a scan is done and the next ones are under way.
    WaitUntil(run, [&] { return Slurp(out / ".sheetsplit" / "journal").find("\"op\":\"done\"") != std::string::npos; });
    ::kill(c.wholeGroup ? -run.pid() : run.pid(), c.signal);
    const CliRun stopped = run.Finish();
    EXPECT_EQ(stopped.status, c.status) << stopped.err;
    // SIGKILL cannot be caught, so a killed run has no chance to tidy up or print a summary. What
    // it leaves behind is for the next run to clear, which the last check of this loop covers.
    if (c.signal != SIGKILL) {
      EXPECT_TRUE(TemporaryFilesBelow(out).empty());
      EXPECT_NE(stopped.out.find("stopped, "), std::string::npos) << stopped.out;
      EXPECT_EQ(stopped.out.find("failed"), std::string::npos) << stopped.out;
    }
    // If all 24 were already there, the signal would have come too late and the second run would
    // have nothing to finish.
    EXPECT_LT(FilesBelow(out).size(), want.size());
    // Somebody else's temporary file is left alone.
    std::ofstream(out / ".holiday.png.part-1-0") << "not ours";

    const CliRun finished = Sheetsplit(command, folder);
    EXPECT_EQ(finished.status, 0) << finished.err;
    // At least one scan was in the journal as done when the signal came, so the second run must
    // skip at least that one. The summary still counts its photographs, which is why it says 24
    // from 8.
    EXPECT_NE(finished.err.find("(done before)"), std::string::npos) << finished.err;
    EXPECT_NE(finished.out.find("24 photographs from 8 scans in " + out.string() + "/\n"), std::string::npos)
        << finished.out;
    std::map<std::string, std::string> got = FilesBelow(out);
    // The foreign file is taken out of the map before the comparison with the reference run. An
    // erase count of 1 also proves that it survived the second run.
    EXPECT_EQ(got.erase(".holiday.png.part-1-0"), 1u);
    EXPECT_EQ(NamesOf(got), NamesOf(want));
    // EXPECT_TRUE on the comparison keeps the image bytes out of the failure message, where
    // EXPECT_EQ would print both maps. The check of the names just before says which file is
    // missing or extra.
    EXPECT_TRUE(got == want) << "the photographs differ from an uninterrupted run's";
    // The foreign file must be the only temporary one left, so anything the stopped run left
    // half-written has been removed by now.
    EXPECT_EQ(TemporaryFilesBelow(out), std::vector<std::string>{(out / ".holiday.png.part-1-0").string()});
  }
  std::filesystem::remove_all(folder);
}

// The worker process a "start" line of the journal names, once one is there.
pid_t FirstWorker(const std::filesystem::path& out) {
  std::ifstream journal(out / ".sheetsplit" / "journal");
  std::string line;
  while (std::getline(journal, line)) {
    // The run may still be writing the journal, so the last line can be cut short. With exceptions
    // turned off, such a line parses to a discarded value, which is not an object and is passed
    // over.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("op", "") == "start") return pid_t(j.value("pid", 0));
  }
  // 0 means no worker yet, and a journal that does not exist ends here too. The caller must wait
  // for another value before it sends a signal, because kill with pid 0 would hit the test's own
  // process group.
  return 0;
}

TEST(Batch, AWorkerThatDiesFailsItsScanAloneAndTheBatchGoesOn) {
  const std::filesystem::path folder = FreshFolder("batch-worker-dies");
  const std::filesystem::path scans = folder / "scans", out = folder / "out";
  for (int i = 1; i <= 4; ++i)
    WriteSheet({.seed = uint64_t(160 + i), .widthPx = 1200, .heightPx = 1700, .photoCount = 3},
               scans / ("page" + std::to_string(i) + ".png"));
  const std::vector<std::string> command = {"-j", "2", "-o", out.string(), scans.string()};
  Running run(command, folder);
  WaitUntil(run, [&] { return FirstWorker(out) != 0; });
  ::kill(FirstWorker(out), SIGKILL);
  const CliRun hurt = run.Finish();
  EXPECT_EQ(hurt.status, 1);
  EXPECT_NE(hurt.err.find(": the worker running it killed by signal 9"), std::string::npos) << hurt.err;
  // Four scans were given and one was lost with its worker. The other three are finished, so one
  // of the two workers dying does not end the batch.
  EXPECT_NE(hurt.out.find(" photographs from 3 scans in "), std::string::npos) << hurt.out;
  EXPECT_TRUE(TemporaryFilesBelow(out).empty());

  const CliRun finished = Sheetsplit(command, folder);
  EXPECT_EQ(finished.status, 0) << finished.err;
  // The same command takes up the failed scan again and completes the set: four scans of three
  // photographs make 12.
  EXPECT_EQ(FilesBelow(out).size(), 12u);
  EXPECT_TRUE(TemporaryFilesBelow(out).empty());
  std::filesystem::remove_all(folder);
}

TEST(Batch, ARunRepeatedSkipsWhatIsDoneAndRedoesWhatLostAFile) {
  const std::filesystem::path folder = FreshFolder("batch-repeat");
  WriteSheet(SmallSheet(101), folder / "a.png");
  WriteSheet(SmallSheet(102), folder / "b.png");
  const std::vector<std::string> command = {"-o", (folder / "out").string(), (folder / "a.png").string(),
                                            (folder / "b.png").string()};
  ASSERT_EQ(Sheetsplit(command, folder).status, 0);
  const std::map<std::string, std::string> first = FilesBelow(folder / "out");
  // One of the two photographs of b is gone, so the journal's word that b is done no longer
  // matches the folder.
  std::filesystem::remove(folder / "out" / "b-02.png");
  const CliRun again = Sheetsplit(command, folder);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("a.png: 2 photographs (done before)"), std::string::npos) << again.err;
  // The newline straight after the count rules out "(done before)": b was really run again, while
  // a was skipped.
  EXPECT_NE(again.err.find("b.png: 2 photographs\n"), std::string::npos) << again.err;
  // The map holds contents as well as names, so the scan done again must give the same bytes as
  // the first time.
  EXPECT_EQ(FilesBelow(folder / "out"), first);
  std::filesystem::remove_all(folder);
}

TEST(Batch, OverwriteReplacesAScansWholeSetAndNothingElse) {
  const std::filesystem::path folder = FreshFolder("batch-overwrite");
  const std::filesystem::path out = folder / "out";
  WriteSheet(SmallSheet(111, 3), folder / "scan.png");
  const std::vector<std::string> command = {"-o", out.string(), (folder / "scan.png").string()};
  ASSERT_EQ(Sheetsplit(command, folder).status, 0);
  // This name fits the pattern of the scan's own photographs, but no run wrote it. The name alone
  // therefore cannot decide what --overwrite may remove.
  std::ofstream(out / "scan-07.png") << "somebody's own";
  std::ofstream(out / "notes.txt") << "notes";

  // The scan is scanned again and now holds two photographs.
  WriteSheet(SmallSheet(112, 2), folder / "scan.png");
  const CliRun kept = Sheetsplit(command, folder);
  // The scan has changed since it was done, so it is not skipped. Its first file name is taken,
  // and without --overwrite the scan fails and the old set stays as it was.
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.err.find((out / "scan-01.png").string() + ": already exists"), std::string::npos) << kept.err;
  EXPECT_EQ(NamesOf(FilesBelow(out)),
            (std::set<std::string>{"scan-01.png", "scan-02.png", "scan-03.png", "scan-07.png", "notes.txt"}));

  std::vector<std::string> overwrite = command;
  overwrite.insert(overwrite.begin(), "--overwrite");
  const CliRun replaced = Sheetsplit(overwrite, folder);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  const std::map<std::string, std::string> files = FilesBelow(out);
  // The old set had three photographs and the new one has two. scan-03.png has to go although
  // nothing takes its place, or a photograph of the old scan would stand beside the new ones.
  EXPECT_EQ(NamesOf(files), (std::set<std::string>{"scan-01.png", "scan-02.png", "scan-07.png", "notes.txt"}));
  EXPECT_EQ(files.at("scan-07.png"), "somebody's own");
  std::filesystem::remove_all(folder);
}

TEST(Batch, ASecondRunIntoTheSameFolderRefusesOrWaits) {
  const std::filesystem::path folder = FreshFolder("batch-lock");
  const std::filesystem::path out = folder / "out";
  WriteSheet(SmallSheet(121), folder / "scan.png");
  // open with O_CREAT makes the lock file but not the folder around it, so the folder has to be
  // there first.
  std::filesystem::create_directories(out / ".sheetsplit");
  // The test holds the lock a running sheetsplit would.
  const int lock = ::open((out / ".sheetsplit" / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A flock belongs to the open file and lasts until its last descriptor is closed. O_CLOEXEC
  // keeps the descriptor out of the programs started below. A copy inherited by the waiting run
  // would hold the lock on after the test closes its own, and that run would wait for itself.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  const CliRun refused = Sheetsplit({"-o", out.string(), (folder / "scan.png").string()}, folder);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "sheetsplit: " + out.string() +
                             ": the output folder is in use by another sheetsplit; give --wait to wait for it\n");
  EXPECT_FALSE(HasPhotograph(out));

  // A wait can be given up.
  Running givenUp({"--wait", "-o", out.string(), (folder / "scan.png").string()}, folder);
  WaitUntil(givenUp, [&] { return Slurp(folder / "stderr").find("waiting for another sheetsplit") != std::string::npos; });
  ::kill(givenUp.pid(), SIGINT);
  // 130 is 128 + SIGINT, the same status as for a run interrupted in the middle of its work.
  EXPECT_EQ(givenUp.Finish().status, 130);

  Running waiting({"--wait", "-o", out.string(), (folder / "scan.png").string()}, folder);
  WaitUntil(waiting, [&] { return Slurp(folder / "stderr").find("waiting for another sheetsplit") != std::string::npos; });
  // The run has said that it is waiting and the lock is still held, so nothing may be written yet.
  // Closing the descriptor below releases the lock and lets the run go on.
  EXPECT_FALSE(HasPhotograph(out));
  ::close(lock);
  const CliRun waited = waiting.Finish();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_TRUE(HasPhotograph(out));
  std::filesystem::remove_all(folder);
}

// ---- The summary

TEST(Summary, CountsWhatIsThere) {
  ScanOutcome done, weak, failed, earlier;
  // These four keep their default confidence, which does not count as weak: in the first row below
  // the only photograph to check comes from `earlier`.
  done.photos.resize(4);
  weak.photos.resize(2);
  // Just under the bound counts as weak and exactly at it does not, so this scan adds one to the
  // number to check.
  weak.photos[1].confidence = kWeakOutlineConfidence - 0.01;
  weak.photos[0].confidence = kWeakOutlineConfidence;  // at the bound is good enough
  failed.error = "x.png: truncated PNG";
  failed.photos.resize(1);  // written before the failure, not counted as done
  earlier.doneEarlier = true;
  earlier.photos.resize(3);
  earlier.photos[0].confidence = 0.1;
  // The second row adds up as 4 + 2 + 3 = 9 photographs from three scans. The failed scan adds
  // neither its photograph nor itself, and the two to check are one from `weak` and one from
  // `earlier`.
  const struct {
    const char* name;
    std::vector<ScanOutcome> outcomes;
    bool stopped, keepOpen;
    size_t notRun;
    const char* line;
  } kCases[] = {
      {"all done", {done, earlier}, false, false, 0, "7 photographs from 2 scans in out/ (1 to check)"},
      {"one of each", {done, weak, failed, earlier}, false, false, 0,
       "9 photographs from 3 scans in out/ (1 failed, see above; 2 to check)"},
      {"one photograph", {weak, failed}, false, false, 0,
       "2 photographs from 1 scan in out/ (1 failed, see above; 1 to check)"},
      {"nothing", {failed}, false, false, 0, "0 photographs from 0 scans in out/ (1 failed, see above)"},
      {"stopped", {done}, true, false, 5, "4 photographs from 1 scan in out/ (stopped, 5 scans not run)"},
      {"left open", {done}, false, true, 0, "4 photographs from 1 scan, left open in the host (nothing written)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The folder is given as "out" and shown as "out/". The last case of this test passes "out/"
    // and gets the same, so the slash is added only where it is missing.
    EXPECT_EQ(SummaryLine(CountOutcomes(c.outcomes, c.notRun), c.stopped, c.keepOpen, "out"), c.line);
  }
  // Thousands set apart for reading.
  std::vector<ScanOutcome> many(498, done);
  // 498 scans of 4 are 1992 photographs, and four more in the first make 1996, enough to need a
  // thousands mark.
  many[0].photos.resize(4 + 4);
  EXPECT_EQ(SummaryLine(CountOutcomes(many, 0), false, false, "out/"), "1 996 photographs from 498 scans in out/");
}

// What `tell` writes to stderr.
template <typename Tell>
std::string StderrOf(Tell tell) {
  // Text already buffered must go out before the descriptor is switched, or it would end up in the
  // captured file.
  std::fflush(stderr);
  const std::filesystem::path file = FreshFolder("batch-stderr") / "stderr";
  // Descriptor 2 itself is redirected, so the capture also takes output that does not go through
  // stdio. The copy is needed to put the real stderr back afterwards.
  const int saved = ::dup(2);
  const int into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(into, 2);
  tell();
  // This flush must come before descriptor 2 is restored. Anything still buffered would otherwise
  // go to the real stderr and be missing from the result.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(into), ::close(saved);
  const std::string text = Slurp(file);
  std::filesystem::remove_all(file.parent_path());
  return text;
}

TEST(Progress, ALineAScanAndOneForEachOutlineToCheck) {
  ScanOutcome album;
  album.scan = "scans/p012.jpg";
  album.photos.resize(4);
  for (PhotoOutcome& p : album.photos) p.confidence = 1.0;
  album.photos[2].confidence = 0.2;
  ScanOutcome pages;
  pages.scan = "scans/book.tif";
  pages.photos.resize(3);
  // Photographs are numbered within their page. The third one here is the second on page 2, and
  // the line expected below says "page 2, photograph 2". The album sets no page, so its line names
  // none.
  pages.photos[0].page = 1, pages.photos[1].page = 2, pages.photos[2].page = 2;
  pages.photos[2].confidence = 0.3;
  ScanOutcome broken;
  broken.scan = "scans/cut.png";
  broken.error = "scans/cut.png: truncated PNG";
  const std::string err = StderrOf([&] {
    // Tell takes the scan's index counted from 0 and the line shows it counted from 1: index 11 of
    // 500 appears as [12/500].
    Reporter reporter(500, {.quiet = false, .json = true, .terminal = false, .outputFolder = "out"});
    reporter.Tell(11, album);
    reporter.Tell(12, pages);
    reporter.Tell(13, broken);
  });
  EXPECT_EQ(err,
            "[12/500] scans/p012.jpg: 4 photographs\n"
            "check: scans/p012.jpg, photograph 3 (weak outline)\n"
            "[13/500] scans/book.tif: 3 photographs\n"
            "check: scans/book.tif, page 2, photograph 2 (weak outline)\n"
            "[14/500] scans/cut.png: failed\n"
            "sheetsplit: scans/cut.png: truncated PNG\n");
  // Quiet keeps the problems and nothing else.
  const std::string quiet = StderrOf([&] {
    Reporter reporter(500, {.quiet = true, .json = true, .terminal = false, .outputFolder = "out"});
    reporter.Tell(11, album);
    reporter.Tell(13, broken);
    // Under quiet the summary adds nothing to stderr, so the text expected below ends with the
    // failure.
    reporter.Summary(CountOutcomes({album, broken}, 0), false);
  });
  EXPECT_EQ(quiet, "check: scans/p012.jpg, photograph 3 (weak outline)\nsheetsplit: scans/cut.png: truncated PNG\n");
}

// ---- Names

TEST(Batch, SameNamedScansAndNamesInAnyScriptAreAllWritten) {
  const std::filesystem::path folder = FreshFolder("batch-names");
  const std::filesystem::path scans = folder / "scans";
  WriteSheet(SmallSheet(131, 1), scans / "album1" / "scan001.png");
  WriteSheet(SmallSheet(132, 1), scans / "album2" / "scan001.png");
  // The name says JPEG but WriteSheet puts PNG bytes in it. The scan must be read all the same,
  // and its photograph is expected as .png.
  WriteSheet(SmallSheet(133, 1), scans / "album2" / "Großmutter.jpg");
  WriteSheet(SmallSheet(134, 1), scans / "album2" / "祖母の写真.png");
  WriteSheet(SmallSheet(135, 1), scans / "album2" / "おばあちゃん.png");
  // An image without an extension is taken by its content; a text file is not.
  WriteSheet(SmallSheet(136, 1), scans / "album2" / "untitled");
  std::ofstream(scans / "album2" / "notes.txt") << "captions";

  // Both cases expect six photographs from six images, and notes.txt gives none. Mirrored keeps
  // the two scan001 apart by their folders. Flat puts them side by side, so the second one becomes
  // scan001~2.
  const struct { const char* name; std::vector<std::string> options; std::set<std::string> files; } kCases[] = {
      {"mirrored",
       {"-r"},
       {"album1/scan001-01.png", "album2/scan001-01.png", "album2/Großmutter-01.png", "album2/祖母の写真-01.png",
        "album2/おばあちゃん-01.png", "album2/untitled-01.png"}},
      {"flat",
       {"-r", "--flat"},
       {"scan001-01.png", "scan001~2-01.png", "Großmutter-01.png", "祖母の写真-01.png", "おばあちゃん-01.png",
        "untitled-01.png"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path out = folder / c.name;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", out.string(), scans.string()});
    const CliRun run = Sheetsplit(args, folder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(NamesOf(FilesBelow(out)), c.files);
  }
  // Turning --flat on for a folder written mirrored moves the photographs to
  // the top, names given afresh.
  const CliRun flattened = Sheetsplit({"-r", "--flat", "-o", (folder / "mirrored").string(), scans.string()}, folder);
  EXPECT_EQ(flattened.status, 0) << flattened.err;
  EXPECT_EQ(FilesBelow(folder / "mirrored").count("scan001~2-01.png"), 1u);
  // A folder that is its own output folder: the photographs are not taken
  // for scans when the run is repeated.
  const std::filesystem::path album = folder / "album";
  WriteSheet(SmallSheet(137, 2), album / "page.png");
  // On the second pass the folder also holds page-01.png and page-02.png from the first. If they
  // were taken for scans, the summary would no longer say "from 1 scan".
  for (int run = 0; run < 2; ++run) {
    const CliRun same = Sheetsplit({"-o", album.string(), album.string()}, folder);
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("2 photographs from 1 scan in "), std::string::npos) << same.out;
  }
  EXPECT_EQ(NamesOf(FilesBelow(album)), (std::set<std::string>{"page.png", "page-01.png", "page-02.png"}));
  // Two folders given side by side share the top of the output folder.
  const CliRun both = Sheetsplit({"-o", (folder / "both").string(), (scans / "album1").string(),
                                  (scans / "album2").string()}, folder);
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(FilesBelow(folder / "both").count("scan001~2-01.png"), 1u);
  std::filesystem::remove_all(folder);
}

TEST(Naming, KeepsEveryScriptAndReplacesOnlyWhatIsUnsafe) {
  // A control character becomes one underscore even when it takes two bytes, as C2 85 does. Of
  // bytes that are not valid UTF-8 each one is replaced, so the overlong C0 AF gives two. A stem
  // with nothing left after its dots becomes "scan". The literals are split after some hex escapes
  // because the escape would otherwise swallow a following letter such as c or b.
  const struct { const char* name; std::string stem; std::string safe; } kCases[] = {
      {"German", "Großmutter", "Großmutter"},
      {"Japanese", "祖母の写真", "祖母の写真"},
      {"emoji", "album \xF0\x9F\x93\xB7", "album \xF0\x9F\x93\xB7"},
      {"separators", "a/b\\c", "a_b_c"},
      {"controls", "a\tb\x7f" "c\xC2\x85" "d", "a_b_c_d"},
      {"not UTF-8", "bad\xFF" "name\xC3", "bad_name_"},
      {"overlong slash", "a\xC0\xAF" "b", "a__b"},
      {"leading dots", "..hidden", "hidden"},
      {"only dots", "..", "scan"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitiseStem(c.stem), c.safe);
  }
  // Cut to length between characters, never inside one.
  std::string longName;
  // This character takes three bytes in UTF-8, so the name is 300 bytes long. 200 is not a
  // multiple of 3, so a cut made by bytes alone would split a character; the longest whole cut
  // within the limit is 198.
  for (int i = 0; i < 100; ++i) longName += "祖";
  const std::string cut = SanitiseStem(longName);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.size() % 3, 0u);
  // Page 0 stands for a scan without pages and leaves the page out of the name. The number of the
  // photograph is padded to two digits.
  EXPECT_EQ(PageFileName("scan", 0, 1, ImageFormat::kPng), "scan-01.png");
  EXPECT_EQ(PageFileName("scan", 2, 3, ImageFormat::kJpeg), "scan-p2-03.jpg");
}

}  // namespace
}  // namespace sheetsplit
