#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

using testing::CropThePlugInWouldSend;
using testing::InteriorPsnr;

cv::Point2d Centre(const Quad& q) { return (q[0] + q[1] + q[2] + q[3]) * 0.25; }

const Quad* Nearest(const std::vector<Quad>& found, cv::Point2d centre) {
  const Quad* best = nullptr;
  for (const Quad& q : found)
    if (best == nullptr || cv::norm(Centre(q) - centre) < cv::norm(Centre(*best) - centre)) best = &q;
  return best;
}

// Every placed photograph is found once, at its angle and size, and cropping
// with what the plug-in would send gives back its picture, upright and level.
void ExpectEveryPhotographRecovered(const GeneratedSheet& sheet, const Detection& detection) {
  ASSERT_EQ(detection.photos.size(), sheet.photos.size());
  const cv::Scalar fill = FillValueFor(sheet.image, detection.sheet);
  for (size_t i = 0; i < sheet.photos.size(); ++i) {
    const GeneratedPhoto& truth = sheet.photos[i];
    SCOPED_TRACE(::testing::Message() << "photograph " << i + 1 << " at " << truth.centre << ", "
                                      << truth.angleDegrees << " degrees" << (truth.whiteBorder ? ", white border" : ""));
    const Quad* found = Nearest(detection.photos, truth.centre);
    ASSERT_NE(found, nullptr);
    ASSERT_LT(cv::norm(Centre(*found) - truth.centre), 3.0);

    const CropRectangle crop = CropThePlugInWouldSend(*found);
    EXPECT_LE(std::abs(crop.angleDegrees), 45.0);
    EXPECT_NEAR(crop.angleDegrees, truth.angleDegrees, 0.3);
    EXPECT_NEAR(crop.right - crop.left - 1, truth.sizePx.width, 2.0);
    EXPECT_NEAR(crop.bottom - crop.top - 1, truth.sizePx.height, 2.0);

    const cv::Mat cropped = CropTurned(sheet.image, crop, fill);
    ASSERT_FALSE(cropped.empty());
    // A sideways photograph stays sideways.
    EXPECT_EQ(cropped.cols > cropped.rows, truth.content.cols > truth.content.rows);
    EXPECT_GE(InteriorPsnr(cropped, truth.content), 30.0);
  }
}

TEST(Detection, FindsEveryGeneratedPhotographAtItsPlaceAngleAndSize) {
  const struct { const char* name; GeneratorOptions options; } kCases[] = {
      {"paper", {.seed = 11}},
      {"paper, lid shadow", {.seed = 12, .lidShadow = true}},
      {"white borders on white paper", {.seed = 13, .whiteBorders = 3}},
      {"dark lid", {.seed = 14, .darkSheet = true}},
      {"six prints, lid shadow", {.seed = 15, .photoCount = 6, .lidShadow = true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const GeneratedSheet sheet = GenerateSheet(c.options);
    ASSERT_EQ(int(sheet.photos.size()), c.options.photoCount);
    ExpectEveryPhotographRecovered(sheet, DetectPhotos(sheet.image, false));
  }
}

// A fixed list of random sheets, the same on every run; 136 and 957 once
// merged two prints and lost a white border. Exploring further seeds is the
// random-sheet tool's job, never the test's.
TEST(Detection, FindsEveryPhotographOnSeededRandomSheets) {
  constexpr uint64_t kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 136, 144, 233, 377, 610, 957, 987};
  for (const uint64_t seed : kSeeds) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const GeneratorOptions options{.seed = seed, .lidShadow = seed % 2 == 0, .darkSheet = seed % 5 == 0};
    const GeneratedSheet sheet = GenerateSheet(options);
    ExpectEveryPhotographRecovered(sheet, DetectPhotos(sheet.image, false));
  }
}

TEST(Detection, ScoresEveryClearOutlineAboveTheWeakMark) {
  const struct { const char* name; GeneratorOptions options; } kCases[] = {
      {"paper", {.seed = 61}},
      {"white borders on white paper", {.seed = 62, .whiteBorders = 3}},
      {"dark lid", {.seed = 63, .darkSheet = true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const GeneratedSheet sheet = GenerateSheet(c.options);
    const Detection detection = DetectPhotos(sheet.image, false);
    ASSERT_EQ(detection.photos.size(), sheet.photos.size());
    ASSERT_EQ(detection.confidence.size(), detection.photos.size());
    for (size_t i = 0; i < detection.confidence.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "photograph " << i + 1);
      EXPECT_GE(detection.confidence[i], kWeakOutlineConfidence);
      EXPECT_LE(detection.confidence[i], 1.0);
    }
  }
}

// An oval cut from a real photograph fills most of its rectangle, so it is
// answered, but no straight edge backs its sides: a person should look.
TEST(Detection, AnOutlineNoStraightEdgeBacksIsWeak) {
  const std::filesystem::path photo = "/usr/lib/python3/dist-packages/skimage/data/chelsea.png";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << "no photograph at " << photo;
  const LoadedImage loaded = LoadImageFile(photo);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  cv::Mat sheet = GenerateSheet({.seed = 71, .photoCount = 0}).image;
  const cv::Rect place(300, 500, loaded.pixels.cols, loaded.pixels.rows);
  cv::Mat oval(place.size(), CV_8U, cv::Scalar(0));
  cv::ellipse(oval, cv::Point(place.width / 2, place.height / 2), cv::Size(place.width / 2 - 2, place.height / 2 - 2), 0,
              0, 360, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
  loaded.pixels.copyTo(sheet(place), oval);
  const Detection detection = DetectPhotos(sheet, false);
  ASSERT_EQ(detection.photos.size(), 1u);
  ASSERT_EQ(detection.confidence.size(), 1u);
  EXPECT_LT(detection.confidence[0], kWeakOutlineConfidence);
}

TEST(Detection, KeepsWorkingAtSixteenBitsAndInGrey) {
  const GeneratedSheet sheet = GenerateSheet({.seed = 21, .photoCount = 4});
  cv::Mat deep, grey, deepGrey;
  sheet.image.convertTo(deep, CV_16UC3, 257.0);
  cv::cvtColor(sheet.image, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(deepGrey, CV_16U, 257.0);
  const struct { const char* name; cv::Mat image; } kCases[] = {
      {"16-bit colour", deep}, {"8-bit grey", grey}, {"16-bit grey", deepGrey}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Detection detection = DetectPhotos(c.image, false);
    ASSERT_EQ(detection.photos.size(), sheet.photos.size());
    for (const GeneratedPhoto& truth : sheet.photos) {
      const Quad* found = Nearest(detection.photos, truth.centre);
      EXPECT_LT(cv::norm(Centre(*found) - truth.centre), 3.0);
      EXPECT_NEAR(CropThePlugInWouldSend(*found).angleDegrees, truth.angleDegrees, 0.3);
    }
  }
}

TEST(Detection, LargestOnlyAnswersWithTheLargestPhotograph) {
  const GeneratedSheet sheet = GenerateSheet({.seed = 31});
  const GeneratedPhoto* largest = &sheet.photos[0];
  for (const GeneratedPhoto& p : sheet.photos)
    if (p.sizePx.area() > largest->sizePx.area()) largest = &p;
  const Detection detection = DetectPhotos(sheet.image, true);
  ASSERT_EQ(detection.photos.size(), 1u);
  EXPECT_LT(cv::norm(Centre(detection.photos[0]) - largest->centre), 3.0);
}

TEST(Detection, AnEmptySheetHasNoPhotographs) {
  const GeneratedSheet sheet = GenerateSheet({.seed = 41, .photoCount = 0});
  EXPECT_TRUE(DetectPhotos(sheet.image, false).photos.empty());
  EXPECT_TRUE(DetectPhotos(cv::Mat(), false).photos.empty());
}

TEST(Detection, TheSheetColourIsReadFromTheSheet) {
  const struct { const char* name; GeneratorOptions options; bool light; } kCases[] = {
      {"paper", {.seed = 51}, true}, {"dark lid", {.seed = 52, .darkSheet = true}, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const GeneratedSheet sheet = GenerateSheet(c.options);
    const SheetColour colour = EstimateSheetColour(sheet.image);
    for (int i = 0; i < 3; ++i) {
      if (c.light) EXPECT_GT(colour.bgr[i], 200);
      else EXPECT_LT(colour.bgr[i], 50);
    }
  }
}

// Real flatbed scans beside the project, with approximate truth read by eye.
// Each photograph is matched to its truth by nearest centre; where the edges
// can be judged, every corner lies within 3 x the file's corner_precision_px
// + 2 px of the truth's (the truth's own error on both sides of a one-pixel
// edge, and the fit's), and the levelling angle of every print the scan
// holds whole within the file's angle_precision_deg + 0.5 degrees.
TEST(Detection, FindsThePhotographsOnRealScans) {
  const std::filesystem::path folder = SHEETSPLIT_SAMPLES_DIR;
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no sample scans at " << folder;
  const struct { const char* name; bool outlinesMeasured, level; } kScans[] = {
      // Prints running off the scan's edges, narrow gaps, a dark scanner line
      // along the left edge and paper darkening towards the bottom.
      {"michielproce_in.jpg", true, true},
      // Counted only: another tool's preview, with green lines drawn on the
      // print edges, and a gap of four pixels between the left-hand prints.
      {"awels_scan_split.png", false, false},
      // Light skies on creased off-white paper, a handwritten caption below the
      // right-hand print and the page's shaded right margin beside it.
      {"damienfremont_album.jpg", true, true},
      // A bed that darkens towards the top, a dark band down the left edge, a
      // print running off the right edge and one with a torn corner.
      {"rkj_small1.jpg", true, false},
  };
  for (const auto& [name, outlinesMeasured, level] : kScans) {
    SCOPED_TRACE(name);
    const std::filesystem::path scan = folder / name;
    std::ifstream truthFile(scan.string() + ".truth.json");
    ASSERT_TRUE(truthFile) << "no truth beside " << scan;
    const nlohmann::json truth = nlohmann::json::parse(truthFile);
    const LoadedImage loaded = LoadImageFile(scan);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    const Detection detection = DetectPhotos(loaded.pixels, false);
    EXPECT_EQ(detection.photos.size(), truth["photo_count"].get<size_t>());
    // Every print on these lies within a fraction of a degree of level.
    if (level) {
      for (const Quad& q : detection.photos) EXPECT_LE(std::abs(CropThePlugInWouldSend(q).angleDegrees), 3.0);
    }
    if (!outlinesMeasured || detection.photos.empty()) continue;
    const double cornerTolerance = 3.0 * truth["corner_precision_px"].get<double>() + 2.0;
    const double angleTolerance = truth["angle_precision_deg"].get<double>() + 0.5;
    for (const nlohmann::json& photo : truth["photos"]) {
      SCOPED_TRACE(::testing::Message() << "photograph " << photo["id"].get<int>());
      Quad expected;
      for (size_t k = 0; k < 4; ++k)
        expected[k] = {photo["corners_screen"][k][0].get<double>(), photo["corners_screen"][k][1].get<double>()};
      const Quad* found = Nearest(detection.photos, Centre(expected));
      ASSERT_NE(found, nullptr);
      for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(::testing::Message() << "corner " << k << " expected at " << expected[k]);
        EXPECT_LE(cv::norm((*found)[k] - expected[k]), cornerTolerance) << "found at " << (*found)[k];
      }
      // A print the scan cuts is levelled from the sides the scan holds; where
      // those disagree with each other (a print trimmed out of square), the
      // truth's one angle is no measure of the outline.
      if (photo.contains("clipped_corners_screen")) continue;
      EXPECT_NEAR(CropThePlugInWouldSend(*found).angleDegrees, photo["skew_deg"].get<double>(), angleTolerance);
    }
  }
}

}  // namespace
}  // namespace sheetsplit
