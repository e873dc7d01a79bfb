/*
 * Checks how CropTurned cuts a tilted rectangle out of a scan and where TurnedCorners puts that
 * rectangle's corners. The picture tests draw synthetic content, lay it on plain paper at a known
 * centre and angle, crop it back and compare the result with the content. The angles have opposite
 * signs: laying turns clockwise for positive degrees, cropping counter-clockwise, so content laid
 * at 5 is cut at about -5. The remaining tests need only flat sheets or bare coordinates.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

using testing::InteriorPsnr;

// The shapes sit unevenly and the shades run differently along each axis, so a mirrored or
// half-turned copy differs plainly.
cv::Mat PictureContent(int width, int height) {
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(40 + 150 * x / width), uint8_t(200 - 120 * y / height), 90);
  cv::circle(picture, {width / 3, height / 2}, height / 5, cv::Scalar(30, 40, 210), cv::FILLED, cv::LINE_AA);
  cv::rectangle(picture, cv::Rect(width / 2, height / 5, width / 4, height / 3), cv::Scalar(200, 190, 20), cv::FILLED);
  cv::putText(picture, "Level 5", {width / 10, height * 9 / 10}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(20, 20, 20), 2,
              cv::LINE_AA);
  cv::GaussianBlur(picture, picture, cv::Size(0, 0), 0.8);
  return picture;
}

// The photograph laid with its centre at `centre`, turned clockwise on screen
// by `clockwiseDegrees`: with y downwards that is the usual rotation matrix.
cv::Mat SheetWith(const cv::Mat& photo, cv::Size sheetSize, cv::Point2d centre, double clockwiseDegrees,
                  cv::Scalar paper) {
  const double r = clockwiseDegrees * CV_PI / 180, c = std::cos(r), s = std::sin(r);
  // Pixel i has its centre at i + 0.5, hence the half added here and taken off again in the
  // matrix. Unturned, a photo 400 wide centred at 600 starts at column 600 - 199.5 - 0.5 = 400.
  const double ox = 0.5 - photo.cols / 2.0, oy = 0.5 - photo.rows / 2.0;
  const cv::Matx23d contentToSheet(c, -s, centre.x + c * ox - s * oy - 0.5, s, c, centre.y + s * ox + c * oy - 0.5);
  cv::Mat sheet(sheetSize, photo.type(), paper);
  // Pixels the photo does not reach keep the paper colour, because the sheet already has the
  // result's size and type.
  cv::warpAffine(photo, sheet, cv::Mat(contentToSheet), sheetSize, cv::INTER_CUBIC, cv::BORDER_TRANSPARENT);
  return sheet;
}

TEST(Crop, TheWorkedExampleComesBackLevelAndUpright) {
  const cv::Mat photo = PictureContent(400, 300);
  const cv::Mat sheet = SheetWith(photo, {1200, 1000}, {600, 500}, 5.0, cv::Scalar(228, 232, 236));
  // The edges run top, left, bottom, right: 801.003 - 399.997 = 401.006 wide, which must come out
  // as 401 whole pixels.
  const CropRectangle sent{350.000, 399.997, 651.000, 801.003, -4.999646};
  const cv::Mat cropped = CropTurned(sheet, sent, cv::Scalar(228, 232, 236));
  ASSERT_EQ(cropped.cols, 401);
  ASSERT_EQ(cropped.rows, 301);
  EXPECT_EQ(cropped.type(), sheet.type());
  EXPECT_GE(InteriorPsnr(cropped, photo), 30.0);
  // The same content turned the other way round would not match.
  cv::Mat upsideDown;
  // A half turn keeps the size, so only the content can reveal it.
  cv::rotate(photo, upsideDown, cv::ROTATE_180);
  EXPECT_LT(InteriorPsnr(cropped, upsideDown), 20.0);
}

TEST(Crop, ARectangleGivenUpsideDownOrMirroredIsNormalised) {
  const cv::Mat photo = PictureContent(200, 150);
  const cv::Mat sheet = SheetWith(photo, {500, 400}, {250, 200}, -12.0, cv::Scalar(240, 240, 240));
  const CropRectangle level{125, 150, 276, 351, 12.0};
  const cv::Mat want = CropTurned(sheet, level, cv::Scalar(240, 240, 240));
  const struct { const char* name; CropRectangle crop; } kCases[] = {
      {"top below bottom", {276, 150, 125, 351, 12.0}},
      {"left right of right", {125, 351, 276, 150, 12.0}},
      {"both", {276, 351, 125, 150, 12.0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const cv::Mat got = CropTurned(sheet, c.crop, cv::Scalar(240, 240, 240));
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
  }
  // Equal crops could all be wrong alike, so the reference is also held against the photo.
  EXPECT_GE(InteriorPsnr(want, photo), 30.0);
}

TEST(Crop, KeepsDepthAndChannelsAndFillsOutsideWithTheSheetColour) {
  // Fill and sheet differ by one 8-bit level, or 257 at 16 bits (201 * 257 = 51657), so a
  // tolerance of 0.5 still tells them apart.
  const struct { const char* name; int type; cv::Scalar sheet; cv::Scalar fill; } kCases[] = {
      {"8-bit colour", CV_8UC3, cv::Scalar(200, 210, 220), cv::Scalar(201, 211, 221)},
      {"16-bit colour", CV_16UC3, cv::Scalar(51400, 53970, 56540), cv::Scalar(51657, 54227, 56797)},
      {"8-bit grey", CV_8UC1, cv::Scalar(180), cv::Scalar(181)},
      {"16-bit grey", CV_16UC1, cv::Scalar(46260), cv::Scalar(46517)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const cv::Mat sheet(300, 400, c.type, c.sheet);
    // Half of this rectangle lies above and left of the sheet.
    const cv::Mat cropped = CropTurned(sheet, {-50, -50, 50, 50, 0.0}, c.fill);
    ASSERT_EQ(cropped.type(), c.type);
    ASSERT_EQ(cropped.size(), cv::Size(100, 100));
    // The sheet's corner falls at row and column 50 of the crop; both samples stay ten pixels
    // clear of that join.
    const cv::Scalar outside = cv::mean(cropped(cv::Rect(0, 0, 40, 40)));
    const cv::Scalar inside = cv::mean(cropped(cv::Rect(60, 60, 40, 40)));
    for (int i = 0; i < cropped.channels(); ++i) {
      EXPECT_NEAR(outside[i], c.fill[i], 0.5);
      EXPECT_NEAR(inside[i], c.sheet[i], 0.5);
    }
  }
}

TEST(Crop, AnEmptyOrImpossibleRectangleGivesNoImage) {
  const cv::Mat sheet(100, 100, CV_8UC3, cv::Scalar::all(200));
  // NaN makes ordered comparisons false, so a plain "too small" test would let it through.
  const struct { const char* name; CropRectangle crop; } kCases[] = {
      {"no width", {10, 10, 50, 10.2, 0}},
      {"no height", {10, 10, 10.3, 50, 0}},
      {"not a number", {std::nan(""), 10, 50, 50, 0}},
      {"beyond any sheet", {0, 0, 40000, 40000, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(CropTurned(sheet, c.crop, cv::Scalar::all(200)).empty());
  }
}

TEST(Crop, TurnedCornersAreTheRectangleTurnedAboutItsCentre) {
  // A quarter turn counter-clockwise on screen about (100, 50): the top-right
  // corner (200, 0) goes up and left, the bottom-left corner (0, 100) down and right.
  const Quad corners = TurnedCorners({0, 0, 100, 200, 90.0});
  // Corner 1 is the top-right: its offset (100, -50) from the centre turns to (-50, -100), giving
  // (50, -50). The negative y stays, as corners are not clamped.
  EXPECT_NEAR(corners[1].x, 50, 1e-9);
  EXPECT_NEAR(corners[1].y, -50, 1e-9);
  EXPECT_NEAR(corners[3].x, 150, 1e-9);
  EXPECT_NEAR(corners[3].y, 150, 1e-9);
}

}  // namespace
}  // namespace sheetsplit
