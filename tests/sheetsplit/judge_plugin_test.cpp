// The judge's crop for four corners is the crop the plug-in sends: the
// composed sheet runs through the real plug-in in the emulated host, and every
// crop it played matches the judge's for the corners the detection answered.
#include <gtest/gtest.h>

#include <set>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/compose/compose.h"
#include "tools/sheetsplit/host_side.h"

namespace sheetsplit::compose {
namespace {

TEST(Judge, CropsAsThePlugInDoes) {
  const PhotoLibrary library = PhotoLibrary::FromFolders(PhotoLibrary::DefaultFolders());
  if (library.empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const std::filesystem::path folder = sheetsplit::testing::FreshFolder("judge-plugin");
  // Steep angles and sideways prints, where the plug-in's choice of the edge
  // to level shows.
  SheetCase c = *FindSheetCase("cut-by-edges");
  c.prints[0].angleDegrees = 38;
  c.prints[0].centreMm = {108, 70};
  c.prints[2].angleDegrees = -33;
  const ComposedSheet sheet = ComposeSheet(c, 150, 1, library);
  const std::filesystem::path scan = folder / "sheet.png";
  ASSERT_TRUE(WriteImageFile(sheet.image, scan, ImageFormat::kPng, true).ok());

  RunOptions options;
  options.saveAndClose = false;  // the crops are played; nothing is written
  std::set<std::filesystem::path> written;
  const ScanOutcome outcome = RunScan(scan, options, &written);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  ASSERT_FALSE(outcome.photos.empty());
  for (size_t i = 0; i < outcome.photos.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "photograph " << i + 1);
    const PhotoOutcome& photo = outcome.photos[i];
    ASSERT_TRUE(photo.crop.has_value());
    const CropRectangle judged = CropForQuad(photo.corners);
    // The plug-in computes the rectangle in single precision.
    const double tolerance = 0.02;
    EXPECT_NEAR(photo.crop->left, judged.left, tolerance);
    EXPECT_NEAR(photo.crop->top, judged.top, tolerance);
    EXPECT_NEAR(photo.crop->right, judged.right, tolerance);
    EXPECT_NEAR(photo.crop->bottom, judged.bottom, tolerance);
    EXPECT_NEAR(photo.crop->angleDegrees, judged.angleDegrees, 1e-4);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sheetsplit::compose
