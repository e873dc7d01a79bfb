// Scans as a scanner writes them, through the sheetsplit command line from
// end to end: every page of a file, what the file says beside its pixels,
// damaged and oversized files among good ones, and a batch killed while its
// photographs are still being encoded, finished by the same command.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/sheetsplit/cli_testing.h"
#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/review_page.h"

namespace sheetsplit {
namespace {

using namespace cli_testing;

namespace fs = std::filesystem;

const fs::path kPhotos = "/usr/lib/python3/dist-packages/skimage/data";
const fs::path kWallpapers = "/usr/share/backgrounds/mate/nature";
const fs::path kWideGamutProfile = "/usr/share/color/icc/ghostscript/a98.icc";

std::string Quote(const fs::path& path) {
  std::string quoted("'");
  return quoted.append(path.string()).append("'");
}

bool HaveTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- Sheets of real photographs

struct Print {
  fs::path photo;
  cv::Point2f centre;  // on the sheet
  int widthPx;         // the print's width; its height keeps the photograph's shape
  double degrees;      // turned counter-clockwise on screen
};

struct Sheet {
  cv::Mat pixels;
  std::vector<cv::Size> prints;  // each print's size, as a level crop gives it back
};

// Prints laid on a sheet of paper as they lie on a scanner's glass.
Sheet ComposeSheet(cv::Size size, const std::vector<Print>& prints) {
  Sheet sheet{cv::Mat(size, CV_8UC3, cv::Scalar(228, 238, 243)), {}};
  for (const Print& p : prints) {
    const cv::Mat photo = cv::imread(p.photo.string(), cv::IMREAD_COLOR);
    if (photo.empty()) return {};
    cv::Mat print;
    const double scale = double(p.widthPx) / photo.cols;
    cv::resize(photo, print, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(print.cols / 2.0f, print.rows / 2.0f), p.degrees, 1.0);
    turn.at<double>(0, 2) += p.centre.x - print.cols / 2.0;
    turn.at<double>(1, 2) += p.centre.y - print.rows / 2.0;
    cv::warpAffine(print, sheet.pixels, turn, size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    sheet.prints.push_back(print.size());
  }
  return sheet;
}

// Three kinds of sheet, each of prints from other photographs.
Sheet SheetOf(int kind, double scale = 1.0) {
  const auto at = [&](float x, float y) { return cv::Point2f(float(x * scale), float(y * scale)); };
  const auto wide = [&](int w) { return int(w * scale); };
  const cv::Size size(int(1400 * scale), int(1900 * scale));
  switch (kind % 3) {
    case 0:
      return ComposeSheet(size, {{kPhotos / "chelsea.png", at(380, 330), wide(500), 3.0},
                                 {kPhotos / "astronaut.png", at(1010, 390), wide(450), -2.0},
                                 {kPhotos / "coffee.png", at(430, 1100), wide(560), 1.5}});
    case 1:
      return ComposeSheet(size, {{kWallpapers / "Dune.jpg", at(460, 420), wide(600), -3.0},
                                 {kPhotos / "motorcycle_left.png", at(470, 1300), wide(520), 2.0}});
    default:
      return ComposeSheet(size, {{kWallpapers / "LadyBird.jpg", at(400, 350), wide(560), 2.5},
                                 {kWallpapers / "Storm.jpg", at(1020, 420), wide(500), -1.0},
                                 {kWallpapers / "GreenMeadow.jpg", at(430, 1150), wide(540), -2.0},
                                 {kPhotos / "chelsea.png", at(1020, 1200), wide(460), 1.0}});
  }
}

bool HavePhotographs() {
  for (const fs::path& p : {kPhotos / "chelsea.png", kPhotos / "astronaut.png", kPhotos / "coffee.png",
                            kPhotos / "motorcycle_left.png", kWallpapers / "Dune.jpg", kWallpapers / "LadyBird.jpg",
                            kWallpapers / "Storm.jpg", kWallpapers / "GreenMeadow.jpg"})
    if (!fs::exists(p)) return false;
  return true;
}

void Write(const cv::Mat& image, const fs::path& path, const std::vector<int>& params = {}) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(cv::imwrite(path.string(), image, params)) << path;
}

// ---- sheetsplit run as a user runs it

std::vector<std::string> TemporaryFilesBelow(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".part-") != std::string::npos)
      found.push_back(entry.path().lexically_relative(folder).string());
  std::sort(found.begin(), found.end());
  return found;
}

// The tags exiftool, a reader sharing no code with ours, reads from each
// file, by group and name ("IFD0:Make"); binary values as "base64:...".
std::map<std::string, nlohmann::json> ReadTags(const std::vector<fs::path>& files) {
  // Built by appending: GCC 12 at -O3 misreads a chain of string additions.
  // ICC_Profile and the quality estimate are extracted only when named.
  std::string command = "exiftool -j -b -n -G1 -m -all -ICC_Profile -JPEGQualityEstimate";
  for (const fs::path& f : files) command.append(" ").append(Quote(f));
  const nlohmann::json all = nlohmann::json::parse(Output(command), nullptr, false);
  std::map<std::string, nlohmann::json> tags;
  if (all.is_array())
    for (const nlohmann::json& one : all) tags[one.value("SourceFile", "")] = one;
  return tags;
}

// Whether `got` is one of the prints, as a level crop of it comes back.
bool IsOneOf(cv::Size got, const std::vector<cv::Size>& prints) {
  for (const cv::Size& p : prints)
    if (std::abs(got.width - p.width) <= 3 && std::abs(got.height - p.height) <= 3) return true;
  return false;
}

// ---- Every page

TEST(EndToEnd, EveryPageOfATiffScanGivesItsPhotographsUnderThePagesNames) {
  if (!HavePhotographs()) GTEST_SKIP() << "needs python3-skimage and mate-backgrounds";
  const fs::path folder = testing::FreshFolder("e2e-pages");
  const fs::path scans = folder / "scans", out = folder / "out";
  const Sheet first = SheetOf(0), second = SheetOf(1), single = SheetOf(2);
  fs::create_directories(scans);
  ASSERT_TRUE(cv::imwritemulti((scans / "album.tif").string(), std::vector<cv::Mat>{first.pixels, second.pixels}));
  Write(single.pixels, scans / "loose.png");
  const std::vector<std::string> command = {"--report", "json", "--review", (out / "review.html").string(),
                                            "-o",       out.string(), scans.string()};
  const CliRun run = Sheetsplit(command, folder);
  ASSERT_EQ(run.status, 0) << run.err;

  // Page K's photographs as "<scan>-pK-NN", a scan of one page as "<scan>-NN",
  // each the print it shows.
  const std::map<std::string, std::string> files = FilesBelow(out);
  EXPECT_EQ(NamesOf(files), (std::set<std::string>{"album-p1-01.png", "album-p1-02.png", "album-p1-03.png",
                                                   "album-p2-01.png", "album-p2-02.png", "loose-01.png",
                                                   "loose-02.png", "loose-03.png", "loose-04.png",
                                                   "review.html"}));
  for (const auto& [name, bytes] : files) {
    if (name == "review.html") continue;
    SCOPED_TRACE(name);
    const cv::Mat photo = cv::imread((out / name).string());
    const Sheet& from = name.starts_with("album-p1") ? first : name.starts_with("album-p2") ? second : single;
    EXPECT_TRUE(IsOneOf(photo.size(), from.prints)) << photo.size();
  }

  // The report tells each page's photographs, numbered as their files are.
  const nlohmann::json report = nlohmann::json::parse(run.out);
  ASSERT_EQ(report["scans"].size(), 2u);
  const nlohmann::json& album = report["scans"][0];
  ASSERT_EQ(album["photos"].size(), 5u);
  const int pages[] = {1, 1, 1, 2, 2}, numbers[] = {1, 2, 3, 1, 2};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& photo = album["photos"][i];
    EXPECT_EQ(photo.value("page", 0), pages[i]);
    EXPECT_EQ(photo.value("number", 0), numbers[i]);
    const std::string name = "album-p" + std::to_string(pages[i]) + "-0" + std::to_string(numbers[i]) + ".png";
    EXPECT_EQ(photo.value("file", ""), (out / name).string());
  }
  EXPECT_FALSE(report["scans"][1]["photos"][0].contains("page"));

  // The listing numbers them the same way.
  const CliRun listed =
      Sheetsplit({"-j", "1", "-o", (folder / "listed").string(), (scans / "album.tif").string()}, folder);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("\n   3: page 1, "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\n   2: page 2, "), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("\n   4: "), std::string::npos) << listed.out;
  EXPECT_NE(run.err.find("album.tif: 5 photographs\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("9 photographs from 2 scans in "), std::string::npos) << run.err;

  // The review page shows both pages' outlines and every photograph.
  const auto reviewShows = [&](const std::string& html) {
    const size_t albumAt = html.find((scans / "album.tif").string()), looseAt = html.find((scans / "loose.png").string());
    ASSERT_NE(albumAt, std::string::npos);
    ASSERT_NE(looseAt, std::string::npos);
    const std::string albumSection = html.substr(albumAt, html.find("</section>", albumAt) - albumAt);
    size_t previews = 0;
    for (size_t at = 0; (at = albumSection.find("class=\"preview\"", at)) != std::string::npos; ++at) ++previews;
    EXPECT_EQ(previews, 2u);
    for (const char* label : {">p1-1<", ">p1-3<", ">p2-1<", ">p2-2<", "album-p2-02.png<"})
      EXPECT_NE(albumSection.find(label), std::string::npos) << label;
  };
  reviewShows(Slurp(out / "review.html"));

  // Run again: nothing redone. A page's photograph lost: only it is written
  // again, to the same bytes, and the review page still shows both pages.
  const CliRun again = Sheetsplit(command, folder);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("album.tif: 5 photographs (done before)"), std::string::npos) << again.err;
  reviewShows(Slurp(out / "review.html"));
  fs::remove(out / "album-p2-02.png");
  const CliRun lost = Sheetsplit(command, folder);
  EXPECT_EQ(lost.status, 0) << lost.err;
  EXPECT_NE(lost.err.find("album.tif: 5 photographs\n"), std::string::npos) << lost.err;
  std::map<std::string, std::string> now = FilesBelow(out), before = files;
  now.erase("review.html"), before.erase("review.html");
  EXPECT_TRUE(now == before) << "the photographs differ from the first run's";
  reviewShows(Slurp(out / "review.html"));

  // The album scanned again as a single page: without --overwrite the pages'
  // files stay; with it, the scan's whole earlier set goes.
  Write(first.pixels, scans / "album.tif");
  std::vector<std::string> overwrite = command;
  overwrite.insert(overwrite.begin(), "--overwrite");
  const CliRun replaced = Sheetsplit(overwrite, folder);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(NamesOf(FilesBelow(out)), (std::set<std::string>{"album-01.png", "album-02.png", "album-03.png",
                                                             "loose-01.png", "loose-02.png", "loose-03.png",
                                                             "loose-04.png", "review.html"}));
  fs::remove_all(folder);
}

// ---- What the scan says beside its pixels

// A sheet written as a flatbed scanner writes it: 600 dpi (in JFIF and EXIF
// for JPEG, pHYs for PNG, the TIFF tags), a wide-gamut profile, the
// scanner's EXIF (with a thumbnail in a JPEG), and XMP.
void WriteScannersScan(const cv::Mat& sheet, const fs::path& path) {
  const std::string extension = path.extension().string();
  Write(sheet, path, {cv::IMWRITE_JPEG_QUALITY, 92});
  const fs::path thumbnail = path.parent_path() / "thumbnail.tmp.jpg";
  std::ostringstream command;
  command << "exiftool -q -m -overwrite_original '-icc_profile<=" << kWideGamutProfile.string() << "'"
          << " -IFD0:XResolution=600 -IFD0:YResolution=600 -IFD0:ResolutionUnit=inches -Make=ScanCo -Model=FB9000"
             " '-DateTimeOriginal=2024:05:06 07:08:09' '-Copyright=A. Person' '-ImageDescription=Holiday 1987'"
             " -ExifIFD:ExifImageWidth="
          << sheet.cols << " -ExifIFD:ExifImageHeight=" << sheet.rows << " -XMP-dc:Title=Summer";
  if (extension == ".png") command << " -PixelsPerUnitX=23622 -PixelsPerUnitY=23622 -PixelUnits=meters";
  if (extension == ".jpg") {
    cv::Mat small;
    cv::resize(sheet, small, {112, 152}, 0, 0, cv::INTER_AREA);
    Write(small, thumbnail);
    command << " -JFIF:XResolution=600 -JFIF:YResolution=600 -JFIF:ResolutionUnit=inches '-ThumbnailImage<="
            << thumbnail.string() << "'";
  }
  command << " " << Quote(path);
  ASSERT_EQ(std::system(command.str().c_str()), 0) << command.str();
  fs::remove(thumbnail);
}

TEST(EndToEnd, AScannersMetadataReachesEveryPhotographInEveryFormatWithAnyNumberOfWorkers) {
  if (!HavePhotographs() || !HaveTool("exiftool -ver") || !fs::exists(kWideGamutProfile))
    GTEST_SKIP() << "needs python3-skimage, mate-backgrounds, exiftool and libgs-common's profiles";
  const fs::path folder = testing::FreshFolder("e2e-metadata");
  const fs::path scans = folder / "scans";
  WriteScannersScan(SheetOf(0).pixels, scans / "album" / "summer.jpg");
  WriteScannersScan(SheetOf(1).pixels, scans / "winter.jpg");
  WriteScannersScan(SheetOf(1).pixels, scans / "album" / "spring.png");
  WriteScannersScan(SheetOf(0).pixels, scans / "autumn.tif");
  const std::string profile = "base64:" + Base64(Slurp(kWideGamutProfile));
  const std::set<std::string> stems = {"album/summer-01", "album/summer-02", "album/summer-03",
                                       "album/spring-01", "album/spring-02", "autumn-01",
                                       "autumn-02",       "autumn-03",       "winter-01",
                                       "winter-02"};

  for (const char* format : {"png", "jpeg", "tiff"}) {
    std::map<int, std::map<std::string, std::string>> written;
    for (const int jobs : {1, 3}) {
      SCOPED_TRACE(std::string(format) + ", -j " + std::to_string(jobs));
      const fs::path out = folder / (std::string(format) + "-" + std::to_string(jobs));
      const CliRun run = Sheetsplit({"-q", "-r", "-j", std::to_string(jobs), "-f", format, "-o", out.string(),
                                     scans.string()}, folder);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      written[jobs] = FilesBelow(out);
      std::set<std::string> got;
      std::vector<fs::path> photos;
      for (const auto& [name, bytes] : written[jobs]) {
        got.insert(fs::path(name).replace_extension().string());
        photos.push_back(out / name);
      }
      ASSERT_EQ(got, stems);
      for (auto& [file, tags] : ReadTags(photos)) {
        SCOPED_TRACE(file);
        const cv::Mat pixels = cv::imread(file, cv::IMREAD_UNCHANGED);
        // Resolution in the format's own place and in EXIF.
        if (std::string(format) == "png") {
          EXPECT_EQ(tags.value("PNG-pHYs:PixelsPerUnitX", 0), 23622);  // 600 dpi in pixels a metre
          EXPECT_EQ(tags.value("PNG-pHYs:PixelsPerUnitY", 0), 23622);
          EXPECT_EQ(tags.value("PNG-pHYs:PixelUnits", 0), 1);
        } else if (std::string(format) == "jpeg") {
          EXPECT_EQ(tags.value("JFIF:XResolution", 0), 600);
          EXPECT_EQ(tags.value("JFIF:YResolution", 0), 600);
          EXPECT_EQ(tags.value("JFIF:ResolutionUnit", 0), 1);
        }
        EXPECT_EQ(tags.value("IFD0:XResolution", 0.0), 600.0);
        EXPECT_EQ(tags.value("IFD0:YResolution", 0.0), 600.0);
        EXPECT_EQ(tags.value("IFD0:ResolutionUnit", 0), 2);
        // The profile byte for byte.
        EXPECT_EQ(tags.value("ICC_Profile:ICC_Profile", ""), profile);
        // The scanner's EXIF, true of the photograph, without the sheet's thumbnail.
        EXPECT_EQ(tags.value("IFD0:Make", ""), "ScanCo");
        EXPECT_EQ(tags.value("IFD0:Model", ""), "FB9000");
        EXPECT_EQ(tags.value("IFD0:Copyright", ""), "A. Person");
        EXPECT_EQ(tags.value("IFD0:ImageDescription", ""), "Holiday 1987");
        EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), "2024:05:06 07:08:09");
        EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), pixels.cols);
        EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), pixels.rows);
        EXPECT_EQ(tags.value("IFD0:Orientation", 1), 1);
        EXPECT_FALSE(tags.contains("IFD1:ThumbnailImage"));
        EXPECT_FALSE(tags.contains("IFD1:ThumbnailOffset"));
        EXPECT_EQ(tags.value("XMP-dc:Title", ""), "Summer");
      }
    }
    // What any number of workers writes is what one writes.
    EXPECT_TRUE(written[3] == written[1]) << format << ": the photographs of -j 3 differ from those of -j 1";
  }
  fs::remove_all(folder);
}

// ---- Damaged and oversized files among good ones

// A real photograph's small JPEG whose header claims `side` x `side` pixels.
std::string JpegClaiming(int side) {
  cv::Mat small;
  cv::resize(cv::imread((kPhotos / "chelsea.png").string()), small, {16, 16}, 0, 0, cv::INTER_AREA);
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", small, bytes, {cv::IMWRITE_JPEG_QUALITY, 50});
  for (size_t at = 2; at + 9 < bytes.size();) {
    const uint8_t marker = bytes[at + 1];
    const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      bytes[at + 5] = uint8_t(side >> 8), bytes[at + 6] = uint8_t(side);
      bytes[at + 7] = uint8_t(side >> 8), bytes[at + 8] = uint8_t(side);
      break;
    }
    at += 2 + length;
  }
  return {bytes.begin(), bytes.end()};
}

TEST(EndToEnd, DamagedAndOversizedScansEachGetOneLineAndTheBatchGoesOn) {
  if (!HavePhotographs()) GTEST_SKIP() << "needs python3-skimage and mate-backgrounds";
  const fs::path folder = testing::FreshFolder("e2e-damaged");
  const fs::path scans = folder / "scans";
  Write(SheetOf(0).pixels, scans / "a-good.jpg", {cv::IMWRITE_JPEG_QUALITY, 92});
  Write(SheetOf(1).pixels, scans / "z-good.jpg", {cv::IMWRITE_JPEG_QUALITY, 92});
  // Cut short where a transfer stopped, with the end marker a careless tool
  // appends.
  const std::string whole = Slurp(scans / "a-good.jpg");
  std::ofstream(scans / "cut.jpg", std::ios::binary) << whole.substr(0, whole.size() / 2) << "\xFF\xD9";
  std::ofstream(scans / "huge.jpg", std::ios::binary) << JpegClaiming(30000);
  const std::string cut = (scans / "cut.jpg").string(), huge = (scans / "huge.jpg").string();

  std::map<int, std::map<std::string, std::string>> written;
  for (const int jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    const fs::path out = folder / ("out" + std::to_string(jobs));
    const CliRun run = Sheetsplit({"-j", std::to_string(jobs), "-o", out.string(), scans.string()}, folder);
    EXPECT_EQ(run.status, 1);
    written[jobs] = FilesBelow(out);
    EXPECT_EQ(NamesOf(written[jobs]), (std::set<std::string>{"a-good-01.png", "a-good-02.png", "a-good-03.png",
                                                             "z-good-01.png", "z-good-02.png"}));
    // Each bad file: its progress line and one line naming it and what is
    // wrong. Nothing else reaches stderr: no library speaks on its own.
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 6u) << run.err;
    EXPECT_EQ(lines[0], "[1/4] " + (scans / "a-good.jpg").string() + ": 3 photographs");
    EXPECT_EQ(lines[1], "[2/4] " + cut + ": failed");
    EXPECT_TRUE(lines[2].starts_with("sheetsplit: " + cut + ": truncated JPEG (")) << lines[2];
    EXPECT_EQ(lines[3], "[3/4] " + huge + ": failed");
    EXPECT_EQ(lines[4], "sheetsplit: " + huge + ": 30000 x 30000 pixels (900000000) is over the limit of 300000000 pixels");
    EXPECT_EQ(lines[5], "[4/4] " + (scans / "z-good.jpg").string() + ": 2 photographs");
    // The last line is true.
    EXPECT_NE(run.out.find("5 photographs from 2 scans in " + out.string() + "/ (2 failed, see above)\n"),
              std::string::npos) << run.out;
    // Quiet leaves the two problems alone.
    const CliRun quiet = Sheetsplit({"-q", "-j", std::to_string(jobs), "-o", (out.string() + "-q"), scans.string()}, folder);
    EXPECT_EQ(quiet.status, 1);
    const std::vector<std::string> problems = Lines(quiet.err);
    ASSERT_EQ(problems.size(), 2u) << quiet.err;
    EXPECT_TRUE(problems[0].starts_with("sheetsplit: " + cut + ": ")) << problems[0];
    EXPECT_TRUE(problems[1].starts_with("sheetsplit: " + huge + ": ")) << problems[1];
    EXPECT_EQ(quiet.out, "");
  }
  EXPECT_TRUE(written[3] == written[1]);
  fs::remove_all(folder);
}

TEST(EndToEnd, ThePixelBudgetAndTheJpegQualityTakeEffect) {
  if (!HavePhotographs() || !HaveTool("exiftool -ver")) GTEST_SKIP() << "needs python3-skimage, mate-backgrounds and exiftool";
  const fs::path folder = testing::FreshFolder("e2e-options");
  const fs::path scan = folder / "sheet.jpg";
  Write(SheetOf(1).pixels, scan, {cv::IMWRITE_JPEG_QUALITY, 92});  // 1400 x 1900, 2 660 000 pixels
  const struct { const char* name; std::vector<std::string> options; int status; const char* err; } kCases[] = {
      {"under the budget", {"--max-pixels", "2660000"}, 0, ""},
      {"over the budget", {"--max-pixels=2659999"}, 1,
       ": 1400 x 1900 pixels (2660000) is over the limit of 2659999 pixels\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path out = folder / c.name;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "-o", out.string(), scan.string()});
    const CliRun run = Sheetsplit(args, folder);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, *c.err ? "sheetsplit: " + scan.string() + c.err : "");
    EXPECT_EQ(FilesBelow(out).size(), c.status == 0 ? 2u : 0u);
  }
  // The quality asked for is the quality written: its quantisation tables.
  std::map<int, int> estimate;
  for (const int quality : {50, 95}) {
    const fs::path out = folder / ("q" + std::to_string(quality));
    std::vector<std::string> args = {"-q", "-f", "jpeg", "-o", out.string(), scan.string()};
    if (quality != 95) args.insert(args.begin(), {"--quality", std::to_string(quality)});
    ASSERT_EQ(Sheetsplit(args, folder).status, 0);
    const nlohmann::json tags = ReadTags({out / "sheet-01.jpg"}).begin()->second;
    estimate[quality] = tags.value("File:JPEGQualityEstimate", 0);
  }
  EXPECT_EQ(estimate[50], 50);
  EXPECT_EQ(estimate[95], 95);
  fs::remove_all(folder);
}

// ---- Killed and finished

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// Whether the process holds a file of `folder` that has no name yet: a
// photograph being encoded in the background.
bool HoldsAnUnnamedFileIn(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  const std::string prefix = folder.string() + "/#";
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code readError;
    const std::string target = fs::read_symlink(it->path(), readError).string();
    if (!readError && target.starts_with(prefix) && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  return !(stat >> pidField >> name >> state) || state == "Z";
}

// The processes the journal says wrote for a scan.
std::set<int64_t> WorkersInJournal(const fs::path& out) {
  std::set<int64_t> pids;
  std::ifstream journal(out / ".sheetsplit" / "journal");
  for (std::string line; std::getline(journal, line);) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("op", "") == "start") pids.insert(j.value("pid", int64_t(0)));
  }
  return pids;
}

TEST(EndToEnd, ABatchKilledWhilePhotographsAreEncodingIsFinishedWithTheSameBytes) {
  if (!HavePhotographs()) GTEST_SKIP() << "needs python3-skimage and mate-backgrounds";
  const fs::path folder = testing::FreshFolder("e2e-killed");
  const fs::path scans = folder / "scans";
  for (int i = 0; i < 6; ++i) Write(SheetOf(i, 1.6).pixels, scans / ("scan" + std::to_string(i + 1) + ".png"));
  ASSERT_TRUE(cv::imwritemulti((scans / "book.tif").string(), std::vector<cv::Mat>{SheetOf(1).pixels, SheetOf(2).pixels}));
  const auto command = [&](const fs::path& out, int jobs) {
    return std::vector<std::string>{"-q", "-j", std::to_string(jobs), "--review", (out / "review.html").string(),
                                    "-o", out.string(), scans.string()};
  };
  const fs::path reference = folder / "reference";
  ASSERT_EQ(Sheetsplit(command(reference, 1), folder).status, 0);
  std::map<std::string, std::string> want = FilesBelow(reference);
  want.erase("review.html");
  ASSERT_EQ(want.size(), 24u);

  const struct { const char* name; bool whenEncoding; bool wholeGroup; } kCases[] = {
      {"killed after a scan is done", false, false},
      {"killed with photographs encoding", true, false},
      {"all its processes killed with photographs encoding", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path out = folder / c.name;
    Running run(command(out, 3), folder);
    std::vector<pid_t> workers;
    WaitUntil(run, [&] {
      workers = ChildrenOf(run.pid());
      if (!c.whenEncoding) return Slurp(out / ".sheetsplit" / "journal").find("\"op\":\"done\"") != std::string::npos;
      std::error_code ec;
      const fs::path real = fs::canonical(out, ec);
      for (const pid_t w : workers)
        if (!ec && HoldsAnUnnamedFileIn(w, real)) return true;
      return false;
    });
    ::kill(c.wholeGroup ? -run.pid() : run.pid(), SIGKILL);
    EXPECT_EQ(run.Finish().status, 128 + SIGKILL);
    // The workers follow the run that started them.
    for (int i = 0; i < 400000 && !std::all_of(workers.begin(), workers.end(), Gone); ++i) ::usleep(500);
    ASSERT_TRUE(std::all_of(workers.begin(), workers.end(), Gone));
    EXPECT_LT(FilesBelow(out).size(), want.size());

    // What a kill between a photograph's naming steps leaves, in each folder
    // the run writes into, beside somebody else's file of the same form.
    const std::set<int64_t> pids = WorkersInJournal(out);
    ASSERT_FALSE(pids.empty());
    const std::string pid = std::to_string(*pids.begin());
    fs::create_directories(out / ".sheetsplit" / "review");
    std::ofstream(out / (".scan1-01.png.part-" + pid + "-7")) << "half";
    std::ofstream(out / ".sheetsplit" / "review" / (".scan1.jpg.part-" + pid + "-8")) << "half";
    std::ofstream(out / ".holiday.png.part-1-0") << "not ours";

    const CliRun finished = Sheetsplit(command(out, 3), folder);
    EXPECT_EQ(finished.status, 0) << finished.err;
    std::map<std::string, std::string> got = FilesBelow(out);
    EXPECT_EQ(got.erase(".holiday.png.part-1-0"), 1u);
    const std::string page = Slurp(out / "review.html");
    got.erase("review.html");
    EXPECT_EQ(NamesOf(got), NamesOf(want));
    EXPECT_TRUE(got == want) << "the photographs differ from an uninterrupted run's";
    EXPECT_EQ(TemporaryFilesBelow(out), std::vector<std::string>{".holiday.png.part-1-0"});
    // The review page shows every scan, done in this run or before.
    for (const char* scan : {"scan1.png", "scan6.png", "book.tif"})
      EXPECT_NE(page.find("</span>" + (scans / scan).string()), std::string::npos) << scan;
  }

  // A run killed while it wrote the review page itself: the next run knows
  // the page's temporary file as its own from the journal.
  const fs::path out = folder / kCases[0].name;
  int64_t writer = 0;
  std::ifstream journal(out / ".sheetsplit" / "journal");
  for (std::string line; std::getline(journal, line);) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("op", "") == "run_file") writer = j.value("pid", int64_t(0));
  }
  ASSERT_NE(writer, 0);
  journal.close();
  std::ofstream(out / (".review.html.part-" + std::to_string(writer) + "-0")) << "<html";
  const CliRun again = Sheetsplit(command(out, 3), folder);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(TemporaryFilesBelow(out), std::vector<std::string>{".holiday.png.part-1-0"});
  fs::remove_all(folder);
}

}  // namespace
}  // namespace sheetsplit
