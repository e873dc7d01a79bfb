// The judge's crop for four corners is the crop the plug-in sends: the real
// plug-in runs in the emulated host on outlines the detection event answers,
// and every crop it plays matches the judge's for the same corners. Then the
// whole run on a scan file, as a user starts it, is judged by the same crops.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "emulator/emulated_host.h"
#include "shell/entry.h"
#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/compose/compose.h"
#include "tools/sheetsplit/host_side.h"

namespace sheetsplit::compose {
namespace {

Quad Turned(cv::Point2d centre, double width, double height, double degrees) {
  const double r = degrees * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
  const auto at = [&](double dx, double dy) { return centre + cv::Point2d(dx * c + dy * s, -dx * s + dy * c); };
  return {at(-width / 2, -height / 2), at(width / 2, -height / 2), at(width / 2, height / 2), at(-width / 2, height / 2)};
}

TEST(Judge, CropsAsThePlugInDoes) {
  const struct { const char* name; Quad quad; } kOutlines[] = {
      {"level", Turned({600, 500}, 400, 300, 0)},
      {"turned 5 degrees clockwise", Turned({600, 500}, 400, 300, -5)},
      {"turned 38 degrees", Turned({900, 900}, 500, 300, 38)},
      {"turned 44 degrees clockwise", Turned({900, 900}, 500, 300, -44)},
      {"sideways", Turned({700, 1200}, 300, 500, 12)},
      // The first corner past the scan's top and left edges.
      {"running off the top-left", Turned({60, 40}, 400, 300, 8)},
      {"running off the bottom-right", Turned({1900, 1400}, 400, 300, -6)},
      {"a scan's edge for a side", Quad{{{0, 200}, {420, 160}, {440, 480}, {0, 520}}}},
  };
  std::vector<double> values;
  for (const auto& o : kOutlines)
    for (const cv::Point2d& c : o.quad) values.insert(values.end(), {c.x, c.y});

  emulator::EmulatedHost host;
  const DocumentID source = host.OpenDocument("sheet");
  host.SetDetector([&](const emulator::Document&, bool) {
    emulator::DetectionAnswer answer;
    answer.values = values;
    return answer;
  });
  host.RunEntry(ENTRYPOINT);
  const std::vector<DocumentID> copies = host.DuplicatesOf(source);
  ASSERT_EQ(copies.size(), std::size(kOutlines));
  for (size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(kOutlines[i].name);
    const emulator::Document* copy = host.FindDocument(copies[i]);
    ASSERT_EQ(copy->crops.size(), 1u);
    const emulator::CropValues& sent = copy->crops[0];
    const CropRectangle judged = CropForQuad(kOutlines[i].quad);
    // The plug-in computes the rectangle in single precision.
    const double tolerance = 0.01;
    EXPECT_NEAR(sent.left, judged.left, tolerance);
    EXPECT_NEAR(sent.top, judged.top, tolerance);
    EXPECT_NEAR(sent.right, judged.right, tolerance);
    EXPECT_NEAR(sent.bottom, judged.bottom, tolerance);
    EXPECT_NEAR(sent.angleDegrees, judged.angleDegrees, 1e-5);
  }
}

// A JPEG scan's detection starts on the reduced copy its DCT blocks give,
// beside the decode, rather than on the decoded sheet averaged: the crops the
// plug-in sends from it must still be right.
TEST(Judge, APrintedSheetSplitFromItsJpegFileIsRight) {
  const PhotoLibrary library = PhotoLibrary::FromFolders(PhotoLibrary::DefaultFolders());
  if (library.empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const std::filesystem::path folder = testing::FreshFolder("judge-jpeg");
  for (const char* name : {"plain", "cream-border-white-bed"}) {
    SCOPED_TRACE(name);
    SheetCase c = *FindSheetCase(name);
    const int quality = c.jpegQuality;
    c.jpegQuality = 0;  // the file below is the scanner's one JPEG
    const ComposedSheet sheet = ComposeSheet(c, 300, 1, library);
    const std::filesystem::path scan = folder / (std::string(name) + ".jpg");
    ASSERT_TRUE(cv::imwrite(scan.string(), sheet.image, {cv::IMWRITE_JPEG_QUALITY, quality}));
    RunOptions options;
    options.outputFolder = folder / name;
    std::filesystem::create_directories(options.outputFolder);
    std::set<std::filesystem::path> written;
    const ScanOutcome outcome = RunScan(scan, options, &written);
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    std::vector<CropRectangle> crops;
    for (const PhotoOutcome& photo : outcome.photos) {
      ASSERT_TRUE(photo.crop.has_value());
      crops.push_back({photo.crop->top, photo.crop->left, photo.crop->bottom, photo.crop->right,
                       photo.crop->angleDegrees});
    }
    const SheetVerdict verdict = JudgeCrops(sheet, crops);
    for (const PrintVerdict& print : verdict.prints) EXPECT_TRUE(print.right) << print.reason;
    EXPECT_TRUE(verdict.AllRight());
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sheetsplit::compose
