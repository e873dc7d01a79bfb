/*
 * Generates sheets whose photographs are known in advance, runs them through the host, and
 * compares the crops, files, alerts and open documents with that ground truth. The Host tests call
 * RunScan or PixelDocument in this process and read the outcome; the CommandLine tests start the
 * built program through a shell and see just its exit status, its two output streams and the files
 * left behind. Each test that touches the disk works in its own named folder and removes it as its
 * last step, so a failed ASSERT, which returns early, leaves that folder in place.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/host_side.h"

namespace sheetsplit {
namespace {

using testing::CropThePlugInWouldSend;
using testing::FreshFolder;
using testing::InteriorPsnr;

// Averages the four corners, so their order does not matter: (0,0), (4,0), (4,2), (0,2) give
// (2,1).
cv::Point2d Centre(const Quad& q) { return (q[0] + q[1] + q[2] + q[3]) * 0.25; }

// Hands the path back so that a call can stand inside another call's arguments. A failed write is
// recorded with EXPECT, since ASSERT cannot be used in a function that returns a value; the caller
// then goes on with a path that may hold no file.
std::filesystem::path WriteSheet(const GeneratedSheet& sheet, const std::filesystem::path& path) {
  const WriteResult written = WriteImageFile(sheet.image, path, ImageFormat::kPng, true);
  EXPECT_TRUE(written.ok()) << written.error;
  return path;
}

// Lists names without their folder and does not descend into subfolders, whose own names do count.
// A missing folder gives the empty set, so a check that nothing was written holds whether or not
// the folder was ever made.
std::set<std::string> FilesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  // The run's own state folder is not one of its photographs.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != ".sheetsplit") names.insert(entry.path().filename().string());
  return names;
}

// Pairs a detected quad with the generated photograph whose centre is closest, so the two lists
// need not be in the same order. The sheet must hold at least one photograph. On a tie the earlier
// one stays, and the result refers into the sheet, which must outlive it.
const GeneratedPhoto& TruthNearest(const GeneratedSheet& sheet, const Quad& found) {
  const GeneratedPhoto* best = &sheet.photos[0];
  for (const GeneratedPhoto& p : sheet.photos)
    if (cv::norm(p.centre - Centre(found)) < cv::norm(best->centre - Centre(found))) best = &p;
  return *best;
}

TEST(Host, ADuplicateSharesItsSourcesPixelsUntilItIsCropped) {
  const cv::Mat sheet(400, 600, CV_16UC3, cv::Scalar(40000, 41000, 42000));
  PixelDocument source(sheet);
  const std::unique_ptr<emulator::DocumentContent> copy = source.Duplicate();
  auto& pixels = dynamic_cast<PixelDocument&>(*copy);
  // Equal data pointers mean one shared buffer, where equal contents would also pass for a full
  // copy.
  EXPECT_EQ(pixels.pixels().data, sheet.data);
  // The values run top, left, bottom, right, angle: 221 - 20 gives 201 columns and 111 - 10 gives
  // 101 rows, the size expected below in spite of the 3 degree turn.
  ASSERT_EQ(pixels.Crop({10, 20, 111, 221, 3.0}), kNoError);
  EXPECT_NE(pixels.pixels().data, sheet.data);
  EXPECT_EQ(pixels.pixels().size(), cv::Size(201, 101));
  EXPECT_EQ(pixels.pixels().type(), CV_16UC3);
  EXPECT_EQ(source.pixels().data, sheet.data);
  // The source must keep its values as well as its buffer. The infinity norm is the largest
  // difference in any channel, so 0 means that no sample changed.
  EXPECT_EQ(cv::norm(source.pixels(), cv::Mat(400, 600, CV_16UC3, cv::Scalar(40000, 41000, 42000)), cv::NORM_INF), 0);
  // A crop that leaves nothing is the host's error, and changes nothing.
  EXPECT_NE(pixels.Crop({5, 5, 5, 5, 0}), kNoError);
  EXPECT_EQ(pixels.pixels().size(), cv::Size(201, 101));
}

TEST(Host, SplitsAGeneratedSheetThroughThePlugIn) {
  const std::filesystem::path folder = FreshFolder("host-split");
  const GeneratedSheet sheet = GenerateSheet({.seed = 61, .lidShadow = true});
  // The space in the name has to survive into the output names checked below.
  const std::filesystem::path scan = WriteSheet(sheet, folder / "album page.png");
  RunOptions options;
  options.outputFolder = folder / "out";
  std::filesystem::create_directories(options.outputFolder);
  std::set<std::filesystem::path> written;
  const ScanOutcome outcome = RunScan(scan, options, &written);

  EXPECT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(outcome.entryResult, 0);
  EXPECT_TRUE(outcome.hostProblems.empty());
  EXPECT_FALSE(outcome.sourceOpen);  // closed without saving
  ASSERT_EQ(outcome.photos.size(), sheet.photos.size());
  std::set<const GeneratedPhoto*> matched;
  for (size_t i = 0; i < outcome.photos.size(); ++i) {
    const PhotoOutcome& photo = outcome.photos[i];
    SCOPED_TRACE(::testing::Message() << "photograph " << i + 1);
    const GeneratedPhoto& truth = TruthNearest(sheet, photo.corners);
    // The address serves as the photograph's identity, which works because TruthNearest returns a
    // reference into the sheet and not a copy.
    matched.insert(&truth);
    ASSERT_TRUE(photo.crop.has_value());
    ASSERT_TRUE(photo.written.has_value()) << photo.error;
    // Numbers follow the order of the outcome and start at one: index 0 gives "album page-01.png".
    // The fixed zero makes this expectation fit at most nine photographs.
    EXPECT_EQ(photo.written->filename().string(), "album page-0" + std::to_string(i + 1) + ".png");
    EXPECT_FALSE(photo.open);
    // The plug-in's own crop, and the file the host wrote from it.
    EXPECT_LE(std::abs(photo.crop->angleDegrees), 45.0);
    // A rectangle turned by 3 degrees can also be described as turned by -87 with its sides
    // swapped. The bound of 45 above settles on the first reading, which makes the angle
    // comparable with the truth.
    EXPECT_NEAR(photo.crop->angleDegrees, truth.angleDegrees, 0.3);
    // The host received what the plug-in's geometry makes of the corners the
    // detection answered, to the bit.
    const CropRectangle sent = CropThePlugInWouldSend(photo.corners);
    EXPECT_EQ(photo.crop->top, sent.top);
    EXPECT_EQ(photo.crop->left, sent.left);
    EXPECT_EQ(photo.crop->bottom, sent.bottom);
    EXPECT_EQ(photo.crop->right, sent.right);
    EXPECT_EQ(photo.crop->angleDegrees, sent.angleDegrees);
    // Without IMREAD_UNCHANGED the pixels would be converted to 8-bit colour before the
    // comparison, whatever the file holds.
    const cv::Mat saved = cv::imread(photo.written->string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(saved.empty());
    // The saved image is expected to be one pixel larger than the true size, give or take two: a
    // true width of 300 accepts 299 to 303 columns.
    EXPECT_NEAR(saved.cols - 1, truth.sizePx.width, 2.0);
    EXPECT_NEAR(saved.rows - 1, truth.sizePx.height, 2.0);
    // Resampling a turned crop does not give back the exact samples, so likeness is measured
    // instead of equality. For a peak of 255, 30 dB is a root-mean-square error of about 8 levels.
    EXPECT_GE(InteriorPsnr(saved, truth.content), 30.0);
  }
  // The counts were found equal above, so this makes the pairing one to one. Two detections of the
  // same photograph would leave the set short.
  EXPECT_EQ(matched.size(), sheet.photos.size());
  std::filesystem::remove_all(folder);
}

TEST(Host, ExtractModeLeavesTheSourceUntouchedAndTheCopiesOpen) {
  const std::filesystem::path folder = FreshFolder("host-extract");
  const GeneratedSheet sheet = GenerateSheet({.seed = 62, .photoCount = 3});
  const std::filesystem::path scan = WriteSheet(sheet, folder / "sheet.png");
  RunOptions options;
  // With this off the photographs stay open and unwritten, so the checks below take their sizes
  // from the outcome and not from files.
  options.saveAndClose = false;
  options.outputFolder = folder / "out";
  std::set<std::filesystem::path> written;
  const ScanOutcome outcome = RunScan(scan, options, &written);

  EXPECT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_TRUE(outcome.hostProblems.empty());
  EXPECT_TRUE(outcome.sourceOpen);
  EXPECT_TRUE(outcome.sourceUntouched);  // history undone, never cropped, the same pixels
  ASSERT_EQ(outcome.photos.size(), 3u);
  for (const PhotoOutcome& photo : outcome.photos) {
    EXPECT_TRUE(photo.open);
    EXPECT_FALSE(photo.written.has_value());
    const GeneratedPhoto& truth = TruthNearest(sheet, photo.corners);
    EXPECT_NEAR(photo.sizePx.width - 1, truth.sizePx.width, 2.0);
    EXPECT_NEAR(photo.sizePx.height - 1, truth.sizePx.height, 2.0);
  }
  // An output folder was given, yet nothing may appear in it; a folder that was never created
  // passes too.
  EXPECT_TRUE(FilesIn(options.outputFolder).empty());
  std::filesystem::remove_all(folder);
}

TEST(Host, AltKeyAsksForTheLargestPhotographOnly) {
  const std::filesystem::path folder = FreshFolder("host-alt");
  const GeneratedSheet sheet = GenerateSheet({.seed = 63, .photoCount = 3});
  RunOptions options;
  options.saveAndClose = false;
  options.altKeyDown = true;
  std::set<std::filesystem::path> written;
  const ScanOutcome outcome = RunScan(WriteSheet(sheet, folder / "sheet.png"), options, &written);
  ASSERT_EQ(outcome.photos.size(), 1u);
  // The largest is worked out from the generated sizes, independently of what the detection
  // measured. The strict comparison keeps the earlier photograph if two areas are equal.
  const GeneratedPhoto* largest = &sheet.photos[0];
  for (const GeneratedPhoto& p : sheet.photos)
    if (p.sizePx.area() > largest->sizePx.area()) largest = &p;
  // The position tells which photograph was picked; the count of one alone would be satisfied by
  // any of the three.
  EXPECT_LT(cv::norm(Centre(outcome.photos[0].corners) - largest->centre), 3.0);
  std::filesystem::remove_all(folder);
}

TEST(Host, ASheetWithoutPhotographsShowsThePlugInsAlert) {
  const std::filesystem::path folder = FreshFolder("host-empty");
  RunOptions options;
  // The output folder is also the scan's folder, so the listing at the end must show the scan and
  // nothing more.
  options.outputFolder = folder;
  std::set<std::filesystem::path> written;
  const ScanOutcome outcome =
      RunScan(WriteSheet(GenerateSheet({.seed = 64, .photoCount = 0}), folder / "blank.png"), options, &written);
  EXPECT_FALSE(outcome.ok());
  // A sheet with nothing to split counts as a failed run, and the reason arrives as a single alert
  // with exactly the text below.
  ASSERT_EQ(outcome.alerts.size(), 1u);
  EXPECT_EQ(outcome.alerts[0].text, "No photos found.");
  EXPECT_EQ(FilesIn(folder), std::set<std::string>{"blank.png"});
  std::filesystem::remove_all(folder);
}

// ---- The command line

struct CliRun {
  // Stays at -1 unless the shell exited normally, a value that no real exit status, 0 to 255, can
  // take.
  int status = -1;
  std::string out, err;
};

// Reads in binary so that image bytes come back unchanged. A file that cannot be opened gives an
// empty string and no error.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Appends rather than adds strings: GCC 12 at -O3 misreads a chain of additions.
void AppendQuoted(std::string& command, const std::string& s) {
  command.push_back('\'');
  for (char c : s) {
    // The shell allows no escape inside single quotes, so a quote in the text closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'') command.append("'\\''");
    else command.push_back(c);
  }
  command.push_back('\'');
}

// Builds one shell command with each word quoted, sends both streams to files in scratch and reads
// them back once the program has ended. The files "stdout" and "stderr" stay there: a second run
// replaces them, and a test that lists the same folder has to count them.
CliRun Sheetsplit(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  std::string command;
  AppendQuoted(command, SHEETSPLIT_CLI);
  for (const std::string& a : args) {
    command.push_back(' ');
    AppendQuoted(command, a);
  }
  command.append(" > ");
  AppendQuoted(command, (scratch / "stdout").string());
  command.append(" 2> ");
  AppendQuoted(command, (scratch / "stderr").string());
  // The result is a wait status and not the exit code: on Linux an exit with 2 arrives as 512, so
  // the macros below have to unpack it.
  const int raw = std::system(command.c_str());
  CliRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = Slurp(scratch / "stdout");
  run.err = Slurp(scratch / "stderr");
  return run;
}

// The tests below count on these numbers: two photographs mean output files -01 and -02, and the
// height of 1000 is the longer side expected of the preview.
GeneratorOptions SmallSheet(uint64_t seed) {
  return {.seed = seed, .widthPx = 700, .heightPx = 1000, .photoCount = 2};
}

TEST(CommandLine, BadUsageExitsWithTwo) {
  const std::filesystem::path scratch = FreshFolder("cli-usage");
  // The scans named here are not created by the test. A missing scan ends in status 1, as the next
  // test shows, so status 2 means that the arguments themselves were refused.
  const struct { const char* name; std::vector<std::string> args; const char* message; } kCases[] = {
      {"no scan", {}, "no scan given"},
      {"unknown option", {"--frobnicate", "a.png"}, "unknown option --frobnicate"},
      {"format", {"--format", "gif", "a.png"}, "--format must be png, jpeg or tiff"},
      {"report", {"--report", "xml", "a.png"}, "--report takes json"},
      {"out without folder", {"a.png", "--out"}, "--out needs a folder"},
      {"preview of several scans", {"--preview", "p.png", "a.png", "b.png"}, "must name an existing folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CliRun run = Sheetsplit(c.args, scratch);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  std::filesystem::remove_all(scratch);
}

TEST(CommandLine, BadScansAreReportedOneLineEachAndTheBatchGoesOn) {
  const std::filesystem::path folder = FreshFolder("cli-bad");
  const std::filesystem::path out = folder / "out";
  const std::filesystem::path good = WriteSheet(GenerateSheet(SmallSheet(71)), folder / "good.png");
  std::vector<uint8_t> png;
  cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(100)), png);
  std::vector<uint8_t> huge = png;
  // The width is a big-endian number at byte 16 of a PNG: 0x9C40 is 40000. The height stays 8,
  // hence "40000 x 8" in the message below.
  huge[16] = 0, huge[17] = 0, huge[18] = 0x9C, huge[19] = 0x40;  // 40000 pixels wide
  const std::string goodBytes = Slurp(good);
  std::vector<uint8_t> cut(goodBytes.begin(), goodBytes.end());
  // The first half keeps the signature and the header, so the file is still recognised as a PNG
  // and fails for its missing end.
  cut.resize(cut.size() / 2);
  const struct { const char* file; std::vector<uint8_t> bytes; const char* message; } kBad[] = {
      {"empty.png", {}, "empty file"},
      {"notes.jpg", {'n', 'o', 't', 'e', 's'}, "not an image"},
      {"cut.png", cut, "truncated PNG"},
      {"huge.png", huge, "40000 x 8 pixels is over the limit of 30000 pixels a side"},
  };
  // The missing file comes first and the good one last, so the program has to get past each
  // failure before it can produce any output.
  std::vector<std::string> args = {"--out", out.string(), (folder / "missing.png").string()};
  for (const auto& b : kBad) {
    std::ofstream(folder / b.file, std::ios::binary).write(reinterpret_cast<const char*>(b.bytes.data()),
                                                           std::streamsize(b.bytes.size()));
    args.push_back((folder / b.file).string());
  }
  args.push_back(good.string());
  const CliRun run = Sheetsplit(args, folder);
  // One bad scan is enough for status 1, even though the good one was split.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find((folder / "missing.png").string() + ": no such file\n"), std::string::npos) << run.err;
  for (const auto& b : kBad)
    EXPECT_NE(run.err.find((folder / b.file).string() + ": " + b.message), std::string::npos) << run.err;
  EXPECT_EQ(FilesIn(out), (std::set<std::string>{"good-01.png", "good-02.png"}));
  std::filesystem::remove_all(folder);
}

TEST(CommandLine, ACollisionFailsAndKeepsTheFileUnlessOverwriteIsGiven) {
  const std::filesystem::path folder = FreshFolder("cli-collision");
  const std::filesystem::path out = folder / "out";
  const std::filesystem::path scan = WriteSheet(GenerateSheet(SmallSheet(72)), folder / "scan.png");
  ASSERT_EQ(Sheetsplit({"--out", out.string(), scan.string()}, folder).status, 0);
  // Text that is no image makes both results visible: kept, it reads back unchanged; overwritten,
  // it becomes a picture that decodes. The temporary stream closes at the end of the statement,
  // before the next run starts.
  std::ofstream(out / "scan-01.png", std::ios::trunc) << "precious";

  const CliRun again = Sheetsplit({"--out", out.string(), scan.string()}, folder);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find((out / "scan-01.png").string() + ": already exists"), std::string::npos) << again.err;
  EXPECT_EQ(Slurp(out / "scan-01.png"), "precious");
  // No further name may appear, so a collision must not be answered by saving under another
  // number.
  EXPECT_EQ(FilesIn(out), (std::set<std::string>{"scan-01.png", "scan-02.png"}));

  EXPECT_EQ(Sheetsplit({"--overwrite", "--out", out.string(), scan.string()}, folder).status, 0);
  // For a file it cannot decode, such as the planted text, imread returns an empty matrix.
  EXPECT_FALSE(cv::imread((out / "scan-01.png").string()).empty());
  EXPECT_EQ(FilesIn(out), (std::set<std::string>{"scan-01.png", "scan-02.png"}));
  std::filesystem::remove_all(folder);
}

TEST(CommandLine, AnOutputFolderThatCannotBeWrittenFailsEveryScan) {
  const std::filesystem::path folder = FreshFolder("cli-unwritable");
  const std::filesystem::path scan = WriteSheet(GenerateSheet(SmallSheet(73)), folder / "scan.png");
  std::ofstream(folder / "a file") << "x";
  // A folder cannot be created beneath a regular file whatever the user's rights, so this fails
  // for root too, whom permission bits would not stop.
  const CliRun run = Sheetsplit({"--out", (folder / "a file" / "out").string(), scan.string()}, folder);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot be written"), std::string::npos) << run.err;
  // The captured streams are listed because the test's folder is also the scratch folder of the
  // run.
  EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"a file", "scan.png", "stdout", "stderr"}));
  std::filesystem::remove_all(folder);
}

TEST(CommandLine, ReportsCornersCropsAndFilesAsJsonAndWritesThePreview) {
  const std::filesystem::path folder = FreshFolder("cli-json");
  const GeneratedSheet sheet = GenerateSheet(SmallSheet(74));
  const std::filesystem::path scan = WriteSheet(sheet, folder / "scan.png");
  const std::filesystem::path preview = folder / "preview.png";
  // With one scan the preview option names the file itself; with several it must name an existing
  // folder, as the usage cases show.
  const CliRun run = Sheetsplit({"--report", "json", "--preview", preview.string(), "--format", "jpeg", "--out",
                              (folder / "out").string(), scan.string()},
                             folder);
  ASSERT_EQ(run.status, 0) << run.err;
  // Parsing throws if other text surrounds the JSON, so this also requires that nothing else goes
  // to standard output.
  const nlohmann::json report = nlohmann::json::parse(run.out);
  ASSERT_EQ(report["scans"].size(), 1u);
  const nlohmann::json& s = report["scans"][0];
  EXPECT_EQ(s["status"], "done");
  EXPECT_EQ(s["preview"], preview.string());
  ASSERT_EQ(s["photos"].size(), sheet.photos.size());
  for (const nlohmann::json& p : s["photos"]) {
    EXPECT_EQ(p["corners"].size(), 4u);
    for (const char* key : {"top", "left", "bottom", "right", "angle"}) EXPECT_TRUE(p["crop"][key].is_number());
    EXPECT_TRUE(std::filesystem::exists(p["file"].get<std::string>()));
    // The option is spelled jpeg, but the files take the shorter extension.
    EXPECT_EQ(std::filesystem::path(p["file"].get<std::string>()).extension(), ".jpg");
  }
  const cv::Mat drawn = cv::imread(preview.string());
  EXPECT_EQ(std::max(drawn.cols, drawn.rows), 1000);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sheetsplit
