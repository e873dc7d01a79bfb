/*
 * Drives the photo writer, the sheet generator and the preview with small synthetic images and
 * checks what comes out. The writer tests each take a folder from FreshFolder, write into it with
 * WritePhoto, then judge the outcome by the returned status, the pixels read back and the exact
 * set of names in the folder. The folder is removed on the last line of a test, so a failed ASSERT
 * leaves it behind. The generator and preview tests work in memory and touch no files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

// Directory order is unspecified, so the names go into a sorted set that can be compared whole. A
// stray temporary file would show up as an extra name. Subfolders are listed by name but not
// entered.
std::set<std::string> FilesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not a failure, so compare only after a write has been asserted.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Writer, AScanNameCanNeverLeaveTheOutputFolder) {
  const struct { const char* name; const char* stem; } kCases[] = {
      {"parent folders", "../../etc/passwd"},
      {"absolute", "/tmp/x"},
      {"dot dot", ".."},
      {"dot", "."},
      {"hidden", ".profile"},
      {"backslashes", "..\\..\\windows"},
      {"empty", ""},
      {"control characters", "a\nb\tc"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string safe = SanitiseStem(c.stem);
    EXPECT_FALSE(safe.empty());
    EXPECT_EQ(safe.find('/'), std::string::npos);
    EXPECT_EQ(safe.find('\\'), std::string::npos);
    EXPECT_NE(safe.front(), '.');
    const std::filesystem::path folder = "/out";
    // Joining with an absolute path discards the left side, so a stem of "/tmp/x" passed through
    // unchanged would replace "/out" altogether.
    const std::filesystem::path file = folder / PhotoFileName(safe, 1, ImageFormat::kPng);
    EXPECT_EQ(file.parent_path(), folder);
    // A ".." left in the middle of the name would still have a parent that looks harmless, so the
    // path is also folded. This is done on the text alone; "/out" need not exist.
    EXPECT_EQ(file.lexically_normal().parent_path(), folder);
  }
  EXPECT_EQ(SanitiseStem("holiday scan 3"), "holiday scan 3");
  // The number is padded to two digits but never cut: 7 gives "07" and 123 stays "123".
  EXPECT_EQ(PhotoFileName("sheet", 7, ImageFormat::kJpeg), "sheet-07.jpg");
  EXPECT_EQ(PhotoFileName("sheet", 123, ImageFormat::kTiff), "sheet-123.tif");
}

TEST(Writer, WritesEachFormatWithNothingElseLeftBehind) {
  const std::filesystem::path folder = testing::FreshFolder("formats");
  const cv::Mat photo(60, 80, CV_8UC3, cv::Scalar(20, 140, 230));
  const cv::Mat deep(60, 80, CV_16UC3, cv::Scalar(5000, 30000, 60000));
  for (ImageFormat format : {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kTiff}) {
    SCOPED_TRACE(FileExtension(format));
    for (const cv::Mat* image : {&photo, &deep}) {
      // The stem differs by image and the extension by format, so all six names are distinct and
      // none is refused although overwriting is off.
      const WriteResult written = WritePhoto(*image, folder, image == &photo ? "scan" : "deep", 1, format, false);
      ASSERT_TRUE(written.ok()) << written.error;
      // Without IMREAD_ANYDEPTH, imread reduces everything to eight bits and the depth check below
      // would fail for the 16-bit PNG and TIFF.
      const cv::Mat back = cv::imread(written.path.string(), cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
      ASSERT_EQ(back.size(), image->size());
      // JPEG holds eight bits; the others keep sixteen.
      EXPECT_EQ(back.depth(), format == ImageFormat::kJpeg ? CV_8U : image->depth());
    }
  }
  EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"scan-01.png", "scan-01.jpg", "scan-01.tif", "deep-01.png",
                                                     "deep-01.jpg", "deep-01.tif"}));
  std::filesystem::remove_all(folder);
}

TEST(Writer, ACollisionIsAnErrorAndTheExistingFileIsKept) {
  const std::filesystem::path folder = testing::FreshFolder("collision");
  const cv::Mat first(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)), second(30, 40, CV_8UC3, cv::Scalar(200, 100, 50));
  ASSERT_TRUE(WritePhoto(first, folder, "scan", 1, ImageFormat::kPng, false).ok());
  // Taken after the first write has been asserted, so this holds real bytes and the later
  // comparison means something.
  const std::string before = Contents(folder / "scan-01.png");

  // The second image has other colours, so an overwrite despite the refusal would change the
  // file's bytes.
  const WriteResult refused = WritePhoto(second, folder, "scan", 1, ImageFormat::kPng, false);
  EXPECT_EQ(refused.status, WriteStatus::kExists);
  EXPECT_NE(refused.error.find("scan-01.png: already exists"), std::string::npos) << refused.error;
  EXPECT_EQ(Contents(folder / "scan-01.png"), before);
  EXPECT_EQ(FilesIn(folder), std::set<std::string>{"scan-01.png"});

  const WriteResult replaced = WritePhoto(second, folder, "scan", 1, ImageFormat::kPng, true);
  ASSERT_TRUE(replaced.ok()) << replaced.error;
  // PNG is lossless, so the pixel must come back exactly. Scalar and Vec3b are both in OpenCV's
  // blue, green, red order here.
  EXPECT_EQ(cv::imread(replaced.path.string()).at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));
  EXPECT_EQ(FilesIn(folder), std::set<std::string>{"scan-01.png"});
  std::filesystem::remove_all(folder);
}

TEST(Writer, AFolderThatCannotBeWrittenIsAnError) {
  const std::filesystem::path folder = testing::FreshFolder("unwritable");
  const cv::Mat photo(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));
  // The writer does not create missing folders. The emptiness check at the end would also catch a
  // "no" folder made on the way.
  const WriteResult missing = WritePhoto(photo, folder / "no" / "such", "scan", 1, ImageFormat::kPng, false);
  EXPECT_EQ(missing.status, WriteStatus::kCannotWrite);
  EXPECT_NE(missing.error.find("cannot be written"), std::string::npos) << missing.error;
  // Root may write whatever the permission bits say, so the read-only case would not fail under it
  // and is left out.
  if (::geteuid() != 0) {
    ::chmod(folder.c_str(), 0555);
    const WriteResult readOnly = WritePhoto(photo, folder, "scan", 1, ImageFormat::kPng, false);
    EXPECT_EQ(readOnly.status, WriteStatus::kCannotWrite);
    ::chmod(folder.c_str(), 0755);
  }
  EXPECT_TRUE(FilesIn(folder).empty());
  std::filesystem::remove_all(folder);
}

TEST(Generator, TheSameSeedGivesTheSameSheet) {
  const GeneratorOptions options{.seed = 99, .widthPx = 500, .heightPx = 700, .photoCount = 3, .lidShadow = true};
  const GeneratedSheet a = GenerateSheet(options);
  cv::Mat disturb(100, 100, CV_8U);
  cv::randu(disturb, 0, 255);  // OpenCV's own generator moves on; the sheet must not.
  const GeneratedSheet b = GenerateSheet(options);
  EXPECT_EQ(cv::norm(a.image, b.image, cv::NORM_INF), 0.0);
  // The truth record must repeat as well as the pixels, since it describes where the photographs
  // lie.
  EXPECT_EQ(TruthJson(a, options), TruthJson(b, options));
  GeneratorOptions other = options;
  other.seed = 100;
  EXPECT_GT(cv::norm(a.image, GenerateSheet(other).image, cv::NORM_L1), 0.0);

  ASSERT_EQ(a.photos.size(), 3u);
  // A quarter turn is recorded apart from the small tilt: this photo is taller than wide, yet its
  // angle is still within the 44 degrees checked below.
  EXPECT_EQ(a.photos[0].quarterTurns, 1);  // the sideways one
  EXPECT_GT(a.photos[0].sizePx.height, a.photos[0].sizePx.width);
  for (const GeneratedPhoto& p : a.photos) EXPECT_LE(std::abs(p.angleDegrees), 44.0);
}

TEST(Preview, DrawsOutlinesAndCropsOnAReducedCopy) {
  const cv::Mat sheet(2000, 1500, CV_16UC1, cv::Scalar(50000));
  const Quad outline{{{400, 400}, {1000, 400}, {1000, 800}, {400, 800}}};
  // The longer side goes from 2000 to 1000, a scale of one half. The crop's bottom and right, 801
  // and 1001, are one past the outline's far corners.
  const cv::Mat preview = DrawPreview(sheet, {{outline, std::nullopt, CropRectangle{400, 400, 801, 1001, 0}}}, 1000);
  ASSERT_EQ(preview.type(), CV_8UC3);
  EXPECT_EQ(std::max(preview.cols, preview.rows), 1000);
  // The outline's top edge at y = 400 lies at y = 200 on the half-size copy.
  const cv::Vec3b onEdge = preview.at<cv::Vec3b>(200, 350);
  // Column 350 is x = 700 on the sheet, mid-way along the edge from 400 to 1000. The three
  // channels must sum to less than 585, the sum for the bare grey, so the check asks for a darker
  // line and not for one colour.
  EXPECT_LT(onEdge[0] + onEdge[1] + onEdge[2], 3 * 195);
  // This is (200, 200) on the sheet, outside the outline, so only the depth conversion has touched
  // it.
  const cv::Vec3b away = preview.at<cv::Vec3b>(100, 100);
  EXPECT_EQ(away, cv::Vec3b(195, 195, 195));  // 50000 / 257, rounded
}

}  // namespace
}  // namespace sheetsplit
