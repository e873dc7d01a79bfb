// A sheet's document as the host side uses it: duplicated, cropped and saved,
// with the crop and its encoding done in the background.
#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/pixel_document.h"

namespace sheetsplit {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(PixelDocument, APhotographSavedFromTheBackgroundIsTheOneSavedInTurn) {
  const fs::path photograph = "/usr/share/backgrounds/mate/nature/Dune.jpg";
  const fs::path fallback = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
  const fs::path source = fs::exists(photograph) ? photograph : fallback;
  if (!fs::exists(source)) GTEST_SKIP() << "needs mate-backgrounds or python3-skimage";
  const fs::path folder = testing::FreshFolder("pixel-document");
  const LoadedScan scan = LoadScan(source);
  ASSERT_TRUE(scan.ok()) << scan.error;
  const emulator::CropValues crop{100.5, 220.25, 400.75, 630.0, 7.5};
  const CropRectangle rectangle{crop.top, crop.left, crop.bottom, crop.right, crop.angleDegrees};
  for (ImageFormat format : {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kTiff}) {
    SCOPED_TRACE(FileExtension(format));
    PixelDocument sheet(scan.pages[0], PhotoSaving{folder, {format, 90, {}}});
    std::unique_ptr<emulator::DocumentContent> copy = sheet.Duplicate();
    auto* document = dynamic_cast<PixelDocument*>(copy.get());
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->Crop(crop), kNoError);
    const fs::path behind = folder / (std::string("behind") + FileExtension(format));
    const WriteResult saved = document->Save(behind, false);
    ASSERT_TRUE(saved.ok()) << saved.error;

    // The same crop and settings, one step after another.
    const SheetColour colour = EstimateSheetColour(scan.pages[0].pixels);
    const cv::Mat cropped = CropTurned(scan.pages[0].pixels, rectangle, FillValueFor(scan.pages[0].pixels, colour));
    // Its pixels went with the encoding and are made again, the same, when asked.
    EXPECT_EQ(document->size(), cropped.size());
    EXPECT_EQ(cv::norm(document->pixels(), cropped, cv::NORM_INF), 0.0);
    const fs::path inTurn = folder / (std::string("in-turn") + FileExtension(format));
    ASSERT_TRUE(WriteImageFile(cropped, inTurn, SaveSettings{format, 90, scan.pages[0].metadata}, false).ok());
    EXPECT_EQ(Slurp(behind), Slurp(inTurn));
    // The sheet itself is untouched and still shares its pixels.
    EXPECT_EQ(sheet.pixels().data, scan.pages[0].pixels.data);
  }
  fs::remove_all(folder);
}

// A photograph larger than the whole budget still runs, alone; the next one
// waits for it rather than for room that never comes.
TEST(BackgroundSave, PhotographsOverTheBudgetRunOneAtATime) {
  const fs::path folder = testing::FreshFolder("over-budget");
  const cv::Mat photo(40, 30, CV_8UC3, cv::Scalar(10, 120, 200));
  std::vector<std::unique_ptr<BackgroundSave>> saves;
  for (int i = 0; i < 3; ++i)
    saves.push_back(std::make_unique<BackgroundSave>([photo] { return photo; }, 2 * kEncodingBudgetBytes,
                                                     SaveSettings{ImageFormat::kPng, 95, {}}, folder));
  for (int i = 0; i < 3; ++i) {
    const WriteResult saved = saves[size_t(i)]->Finish(folder / ("big-" + std::to_string(i) + ".png"), false);
    ASSERT_TRUE(saved.ok()) << saved.error;
    EXPECT_EQ(cv::norm(cv::imread(saved.path.string()), photo, cv::NORM_INF), 0.0);
  }
  fs::remove_all(folder);
}

TEST(PixelDocument, ACropThatLeavesNothingFailsAtOnce) {
  const fs::path folder = testing::FreshFolder("empty-crop");
  PixelDocument sheet(ScanPage{cv::Mat(50, 60, CV_8UC3, cv::Scalar(10, 20, 30)), std::make_shared<ImageMetadata>(), {}},
                      PhotoSaving{folder, {}});
  EXPECT_EQ(sheet.Crop({10, 10, 10, 40, 0}), kErrNoPixels);
  EXPECT_EQ(sheet.pixels().size(), cv::Size(60, 50));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace sheetsplit
