// The composed sheets' truth is exact: a print cut out with its own rectangle
// is its ideal crop, every case composes the same way every time, and the
// judge tells a right outline from a wrong one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/compose/compose.h"

namespace sheetsplit::compose {
namespace {

// Loaded on the first call and kept for the rest of the run, so the tests share one library and
// read the photographs from disk once.
const PhotoLibrary& Library() {
  static const PhotoLibrary library = PhotoLibrary::FromFolders(PhotoLibrary::DefaultFolders());
  return library;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and let the test run on. Tests that index into a sheet's prints
// need it, as an empty library yields a sheet with no prints.
#define SKIP_WITHOUT_PHOTOGRAPHS() \
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds"

// Maps a point of the print's level frame, in pixels with the origin at its top left corner and v
// downwards, to sheet pixels. The offset from the print's middle is turned by the angle, then
// added to the centre. As y runs down, a positive angle turns the print anticlockwise to the eye.
// A 100 x 80 print centred at (200, 200) has its (0, 0) at (150, 160) when level, and at (160,
// 250) when turned 90 degrees.
cv::Point2d LevelToSheet(const ComposedPrint& p, double u, double v) {
  const double r = p.angleDegrees * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
  const double dx = u - p.sizePx.width / 2, dy = v - p.sizePx.height / 2;
  return p.centre + cv::Point2d(dx * c + dy * s, -dx * s + dy * c);
}

// What a perfect detection answers: the print's outline, or for a print
// running off the scan the part of it that lies wholly on the scan.
Quad PerfectOutline(const ComposedPrint& p) {
  // For a cut print, `inside` is a rectangle in the level frame, so its corners still have to be
  // turned onto the sheet. They go top left, top right, bottom right, bottom left, the order in
  // which the tests below index a quad.
  if (!p.cut()) return p.corners;
  const cv::Rect2d& r = p.inside;
  return {LevelToSheet(p, r.x, r.y), LevelToSheet(p, r.x + r.width, r.y),
          LevelToSheet(p, r.x + r.width, r.y + r.height), LevelToSheet(p, r.x, r.y + r.height)};
}

// Quad i answers print i; tests that spoil one outline by its index rely on this order.
std::vector<Quad> PerfectDetection(const ComposedSheet& sheet) {
  std::vector<Quad> quads;
  for (const ComposedPrint& p : sheet.prints) quads.push_back(PerfectOutline(p));
  return quads;
}

// Text for a failed expectation: the reason for each print, counted from 1, and the number of
// extra detections if there are any.
std::string Verdicts(const SheetVerdict& verdict) {
  std::string text;
  for (const PrintVerdict& v : verdict.prints) text += "\n  print " + std::to_string(v.print + 1) + ": " + v.reason;
  if (!verdict.extraDetections.empty()) text += "\n  " + std::to_string(verdict.extraDetections.size()) + " extra";
  return text;
}

// The top half of a case's bed with the prints on it, to keep sheets at 600
// dpi small for the sanitised build.
SheetCase TopHalf(SheetCase c) {
  // `c` is a copy, so the case it came from stays whole. The resize keeps the first two prints, so
  // a case used here should list at least two, with both in the upper 150 mm of the bed.
  c.bedHeightMm = 150;
  c.prints.resize(2);
  return c;
}

TEST(ComposedSheets, EveryCaseComposesAndItsTruthCutsOutItsIdealCrops) {
  SKIP_WITHOUT_PHOTOGRAPHS();
  for (const SheetCase& c : SheetCases()) {
    SCOPED_TRACE(c.name);
    // At 150 dpi, to keep the sanitised build quick; the next test takes one
    // case to 600.
    const ComposedSheet sheet = ComposeSheet(c, 150, 1, Library());
    ASSERT_EQ(sheet.image.type(), CV_8UC3);
    // Millimetres become pixels by dpi / 25.4, rounded to the nearest: 150 mm at 150 dpi is 885.8,
    // so 886 pixels.
    EXPECT_EQ(sheet.image.cols, std::lround(c.bedWidthMm * 150 / 25.4));
    EXPECT_EQ(sheet.image.rows, std::lround(c.bedHeightMm * 150 / 25.4));
    // Checked before the loops below, which would otherwise pass quietly over a print that was
    // never placed.
    ASSERT_EQ(sheet.prints.size(), c.prints.size());
    for (const ComposedPrint& p : sheet.prints) {
      // The cast drops any fraction, so an ideal crop never has more columns than the print is
      // wide.
      EXPECT_EQ(p.ideal.cols, int(p.sizePx.width));
      EXPECT_EQ(p.ideal.rows, int(p.sizePx.height));
      EXPECT_LE(std::abs(p.angleDegrees), 40.0);
    }
    // The truth is handed back as if it were a detection. A disagreement between the composer's
    // geometry, its ideal crops and the judge shows up here as a print that is not right.
    const SheetVerdict verdict = JudgeDetection(sheet, PerfectDetection(sheet));
    EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
    for (const PrintVerdict& v : verdict.prints) {
      // Asked on top of the verdict, so that a perfect outline has to do well and not merely pass.
      EXPECT_GE(v.psnrDb, 31.0) << "print " << v.print + 1;
      EXPECT_LT(v.sideErrorPx, 0.01) << "print " << v.print + 1;
    }
  }
}

// The seed stays the same while the dpi changes, so whatever the seed varies must be laid out in
// millimetres; a shift drawn in pixels would put the centres apart.
TEST(ComposedSheets, TheTruthHoldsAtEveryResolution) {
  SKIP_WITHOUT_PHOTOGRAPHS();
  const SheetCase c = TopHalf(*FindSheetCase("white-border-white-bed"));
  for (int dpi : {300, 600}) {
    SCOPED_TRACE(::testing::Message() << dpi << " dpi");
    const ComposedSheet sheet = ComposeSheet(c, dpi, 3, Library());
    const ComposedSheet at300 = ComposeSheet(c, 300, 3, Library());
    if (dpi == 300) {
      // NORM_INF is the largest difference in any channel of any pixel, so zero means identical
      // images.
      EXPECT_EQ(cv::norm(sheet.image, at300.image, cv::NORM_INF), 0.0);
    }
    ASSERT_EQ(sheet.prints.size(), at300.prints.size());
    for (size_t i = 0; i < sheet.prints.size(); ++i) {
      // Lengths are millimetres scaled by the dpi: the same print at any dpi.
      EXPECT_NEAR(sheet.prints[i].sizePx.width * 300 / dpi, at300.prints[i].sizePx.width, 1.0);
      // A centre at x = 1200 at 600 dpi must come back as 600 at 300 dpi. The centre is held to a
      // hundredth of a pixel, whereas the width above may be off by one. The angle has no scale,
      // so it must match as it stands.
      EXPECT_NEAR(sheet.prints[i].centre.x * 300 / dpi, at300.prints[i].centre.x, 0.01);
      EXPECT_DOUBLE_EQ(sheet.prints[i].angleDegrees, at300.prints[i].angleDegrees);
    }
    const SheetVerdict verdict = JudgeDetection(sheet, PerfectDetection(sheet));
    EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
  }
}

// Two runs with seed 5 must agree in pixels and in truth. Seed 6 must change the picture and also
// where the first print lies, which a change of photographs alone would not show.
TEST(ComposedSheets, AreTheSameForTheSameSeedAndDifferForAnother) {
  SKIP_WITHOUT_PHOTOGRAPHS();
  const SheetCase& c = *FindSheetCase("captions");
  const ComposedSheet a = ComposeSheet(c, 300, 5, Library()), b = ComposeSheet(c, 300, 5, Library());
  const ComposedSheet other = ComposeSheet(c, 300, 6, Library());
  EXPECT_EQ(cv::norm(a.image, b.image, cv::NORM_INF), 0.0);
  EXPECT_EQ(ComposedTruthJson(a), ComposedTruthJson(b));
  EXPECT_GT(cv::norm(a.image, other.image, cv::NORM_L1), 0.0);
  EXPECT_NE(a.prints[0].centre, other.prints[0].centre);
}

TEST(ComposedSheets, EachCutPrintRunsOffTheEdgeItIsPlacedAcross) {
  SKIP_WITHOUT_PHOTOGRAPHS();
  const ComposedSheet sheet = ComposeSheet(*FindSheetCase("cut-by-edges"), 300, 1, Library());
  ASSERT_EQ(sheet.prints.size(), 4u);
  // The order in which the case lists its prints, one for each edge of the scan.
  const Side expected[] = {Side::kTop, Side::kRight, Side::kBottom, Side::kLeft};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(::testing::Message() << "print " << i + 1);
    const ComposedPrint& p = sheet.prints[i];
    // Stops the test before `cutSides[0]` is read from an empty list.
    ASSERT_EQ(p.cutSides.size(), 1u);
    EXPECT_EQ(p.cutSides[0], expected[i]);
    // Tilted, so the part wholly on the scan is shorter than the part it shows.
    EXPECT_LT(p.inside.area(), p.reach.area());
    // Together with the line above: the part wholly on the scan is smaller than the part that
    // reaches the edge, and that is smaller than the whole print.
    EXPECT_LT(p.reach.area(), p.sizePx.area());
    for (const cv::Point2d& corner : PerfectOutline(p)) {
      // The slack takes up rounding in the sine and cosine for corners lying on the edge. The far
      // limits are `cols` and `rows`, not one less, because pixel i covers i to i + 1.
      EXPECT_GE(corner.x, -1e-6);
      EXPECT_GE(corner.y, -1e-6);
      EXPECT_LE(corner.x, sheet.image.cols + 1e-6);
      EXPECT_LE(corner.y, sheet.image.rows + 1e-6);
    }
  }
  // Any outline between the part wholly on the scan and the scan's edge is right.
  const ComposedPrint& top = sheet.prints[0];
  // Just the first outline is widened to `reach`; the others stay perfect, so the verdict on print
  // 1 depends on this change alone.
  std::vector<Quad> reaching = PerfectDetection(sheet);
  const cv::Rect2d& r = top.reach;
  reaching[0] = {LevelToSheet(top, r.x, r.y), LevelToSheet(top, r.x + r.width, r.y),
                 LevelToSheet(top, r.x + r.width, r.y + r.height), LevelToSheet(top, r.x, r.y + r.height)};
  const SheetVerdict verdict = JudgeDetection(sheet, reaching);
  EXPECT_TRUE(verdict.prints[0].right) << verdict.prints[0].reason;
}

TEST(ComposedSheets, APrintRunningOffACornerKeepsThePartOnTheScan) {
  SKIP_WITHOUT_PHOTOGRAPHS();
  SheetCase c;
  c.name = "corner";
  c.bedWidthMm = 150;
  c.bedHeightMm = 150;
  // Without jitter the print lies where the recipe puts it, so the expected cuts can be worked out
  // by hand.
  c.jitter = false;
  PrintRecipe print;
  print.widthMm = 100, print.heightMm = 80;
  // Before the tilt, the print spans x from 80 to 180 mm on a bed 150 mm wide, and y from -20 to
  // 60 mm.
  print.centreMm = {130, 20};  // past the top and the right edge
  print.angleDegrees = 6;
  c.prints = {print};
  const ComposedSheet sheet = ComposeSheet(c, 200, 1, Library());
  ASSERT_EQ(sheet.prints.size(), 1u);
  const ComposedPrint& p = sheet.prints[0];
  // Compared as a list, so a third side, a missing one or another order fails.
  EXPECT_EQ(p.cutSides, (std::vector<Side>{Side::kTop, Side::kRight}));
  // The bottom and left sides stay where they are.
  EXPECT_DOUBLE_EQ(p.inside.x, 0.0);
  // Together with the line above: cutting at the top and right must not trim the left or bottom
  // side, so the rectangle starts at u = 0 and ends at the print's full height.
  EXPECT_NEAR(p.inside.y + p.inside.height, p.sizePx.height, 1e-9);
  // Guards against a sliver that would meet the checks above. Without the tilt about 70 of 100 mm
  // in width and 60 of 80 mm in height would remain, well over the 30 and 24 mm asked for.
  EXPECT_GT(p.inside.width, p.sizePx.width * 0.3);
  EXPECT_GT(p.inside.height, p.sizePx.height * 0.3);
  const SheetVerdict verdict = JudgeDetection(sheet, PerfectDetection(sheet));
  EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
}

// Averages the three channels over the pixels the points fall in: (12.7, 3.2) reads column 12, row
// 3. The points must lie on the image and there must be at least one, since the sum is divided by
// their number.
double MeanOver(const cv::Mat& image, const std::vector<cv::Point2d>& points) {
  double sum = 0;
  for (const auto& p : points) {
    const cv::Vec3b v = image.at<cv::Vec3b>(int(std::floor(p.y)), int(std::floor(p.x)));
    sum += (v[0] + v[1] + v[2]) / 3.0;
  }
  return sum / double(points.size());
}

// Points along a side of the print's level frame, `offsetMm` outside it
// (negative: inside), over the side's middle half.
std::vector<cv::Point2d> AlongSide(const ComposedPrint& p, Side side, double offsetMm, double pxPerMm) {
  // Gives 201 points, from a quarter to three quarters of the side, which keeps the samples away
  // from the corners, where a neighbouring side's shadow could reach. Outside means a negative v
  // at the top and a negative u at the left, hence the signs. At 600 dpi an offset of 0.2 mm is
  // about 4.7 pixels.
  std::vector<cv::Point2d> points;
  const double o = offsetMm * pxPerMm, w = p.sizePx.width, h = p.sizePx.height;
  for (int i = 0; i <= 200; ++i) {
    const double t = 0.25 + 0.5 * i / 200.0;
    switch (side) {
      case Side::kTop: points.push_back(LevelToSheet(p, t * w, -o)); break;
      case Side::kRight: points.push_back(LevelToSheet(p, w + o, t * h)); break;
      case Side::kBottom: points.push_back(LevelToSheet(p, t * w, h + o)); break;
      default: points.push_back(LevelToSheet(p, -o, t * h)); break;
    }
  }
  return points;
}

TEST(ComposedSheets, AThicknessShadowLiesOutsideThePrintAndOnlyOnItsSides) {
  SKIP_WITHOUT_PHOTOGRAPHS();
  // The first print casts its shadow to the right only; the second to the
  // right and below.
  const ComposedSheet sheet = ComposeSheet(TopHalf(*FindSheetCase("edge-shadows")), 600, 2, Library());
  const double ppm = sheet.PxPerMm();
  const struct { const char* name; size_t print; Side side; bool shadowed; } kSides[] = {
      {"first, right", 0, Side::kRight, true},   {"first, left", 0, Side::kLeft, false},
      {"first, top", 0, Side::kTop, false},      {"first, bottom", 0, Side::kBottom, false},
      {"second, right", 1, Side::kRight, true},  {"second, bottom", 1, Side::kBottom, true},
      {"second, top", 1, Side::kTop, false},
  };
  for (const auto& s : kSides) {
    SCOPED_TRACE(s.name);
    const ComposedPrint& p = sheet.prints[s.print];
    // Bed is compared with bed beyond the same side, 0.2 mm against 2.5 mm out, so no absolute
    // brightness of the bed is assumed. A shadow must darken the near strip by more than 20
    // levels; a side without one may differ by 3.
    const double nearBed = MeanOver(sheet.image, AlongSide(p, s.side, 0.2, ppm));
    const double farBed = MeanOver(sheet.image, AlongSide(p, s.side, 2.5, ppm));
    if (s.shadowed) EXPECT_LT(nearBed, farBed - 20);
    else EXPECT_NEAR(nearBed, farBed, 3.0);
  }
  // Inside the edge the scan shows the print itself, shadow or not.
  for (Side side : {Side::kRight, Side::kLeft}) {
    // The first print has a shadow on its right and none on its left, so the two sides cover both
    // cases.
    const ComposedPrint& p = sheet.prints[0];
    const std::vector<cv::Point2d> inside = AlongSide(p, side, -0.25, ppm);
    double sheetSum = 0, idealSum = 0;
    for (const auto& at : inside) {
      const cv::Vec3b v = sheet.image.at<cv::Vec3b>(int(at.y), int(at.x));
      sheetSum += (v[0] + v[1] + v[2]) / 3.0;
    }
    // The ideal crop is level, so u and v index it directly. This is the column 0.25 mm inside the
    // side, about 6 pixels at 600 dpi, and the rows below step as AlongSide does, so both sums
    // follow the same strip of the print.
    const double u = side == Side::kRight ? p.sizePx.width - 0.25 * ppm : 0.25 * ppm;
    for (int i = 0; i <= 200; ++i) {
      const cv::Vec3b v = p.ideal.at<cv::Vec3b>(int(p.sizePx.height * (0.25 + 0.5 * i / 200.0)), int(u));
      idealSum += (v[0] + v[1] + v[2]) / 3.0;
    }
    // Means are compared and not single pixels, since the tilted sheet and the level crop do not
    // share a pixel grid.
    EXPECT_NEAR(sheetSum / inside.size(), idealSum / 201, 3.0);
  }
}

TEST(Judge, TellsEachWayAnOutlineCanBeWrong) {
  SKIP_WITHOUT_PHOTOGRAPHS();
  const ComposedSheet sheet = ComposeSheet(*FindSheetCase("touching"), 300, 1, Library());
  ASSERT_EQ(sheet.prints.size(), 4u);
  const std::vector<Quad> perfect = PerfectDetection(sheet);
  // Takes the quad by value, so the perfect outline it is given stays unchanged.
  const auto shifted = [](Quad q, cv::Point2d by) {
    for (auto& c : q) c += by;
    return q;
  };
  // Moves each side outwards by `px` with the centre kept, so 4 px makes the outline 8 px wider
  // and 8 px higher.
  const auto grown = [](const ComposedPrint& p, double px) {
    return Quad{LevelToSheet(p, -px, -px), LevelToSheet(p, p.sizePx.width + px, -px),
                LevelToSheet(p, p.sizePx.width + px, p.sizePx.height + px), LevelToSheet(p, -px, p.sizePx.height + px)};
  };
  // Turns the outline about the print's own centre: LevelToSheet reads the angle, size and centre
  // of the copy, not its stored corners.
  const auto turned = [](const ComposedPrint& p, double degrees) {
    ComposedPrint q = p;
    q.angleDegrees += degrees;
    return Quad{LevelToSheet(q, 0, 0), LevelToSheet(q, q.sizePx.width, 0), LevelToSheet(q, q.sizePx.width, q.sizePx.height),
                LevelToSheet(q, 0, q.sizePx.height)};
  };
  // The pair 1 and 2 as one outline.
  const Quad merged{perfect[0][0], perfect[1][1], perfect[1][2], perfect[0][3]};
  // Each detection spoils print 1 and leaves prints 3 and 4 perfect. The last field need only
  // occur somewhere in the reason given for print 1.
  const struct { const char* name; std::vector<Quad> detection; const char* firstReason; } kCases[] = {
      {"moved 4 px", {shifted(perfect[0], {4, 0}), perfect[1], perfect[2], perfect[3]}, "corner"},
      {"4 px too large all round", {grown(sheet.prints[0], 4), perfect[1], perfect[2], perfect[3]}, "width"},
      {"turned 0.3 degrees", {turned(sheet.prints[0], 0.3), perfect[1], perfect[2], perfect[3]}, "angle"},
      {"missed", {perfect[1], perfect[2], perfect[3]}, "missed"},
      {"merged with its neighbour", {merged, perfect[2], perfect[3]}, "merged with print 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SheetVerdict verdict = JudgeDetection(sheet, c.detection);
    ASSERT_EQ(verdict.prints.size(), 4u);
    EXPECT_FALSE(verdict.prints[0].right);
    EXPECT_NE(verdict.prints[0].reason.find(c.firstReason), std::string::npos) << verdict.prints[0].reason;
    // In the missed and merged cases these outlines sit one place earlier in the list, so the
    // judge has to pair them by where they lie, not by index. Print 2 is not checked, because the
    // merged case leaves it without an outline of its own.
    EXPECT_TRUE(verdict.prints[2].right) << verdict.prints[2].reason;
    EXPECT_TRUE(verdict.prints[3].right) << verdict.prints[3].reason;
  }
  // Within the limits is right: 0.4 px larger all round, 0.05 degrees. (A
  // whole pixel moves the picture of a detailed photograph enough to bring
  // the interior's PSNR near 30 dB at 300 dpi.)
  EXPECT_TRUE(JudgeDetection(sheet, {grown(sheet.prints[0], 0.4), perfect[1], perfect[2], perfect[3]}).prints[0].right);
  // At 1000 px from the centre, 0.05 degrees moves a point by about 0.9 px, and the 0.3 degrees
  // refused above by about 5 px.
  EXPECT_TRUE(JudgeDetection(sheet, {turned(sheet.prints[0], 0.05), perfect[1], perfect[2], perfect[3]}).prints[0].right);
  // An outline on bare bed is an extra detection.
  const Quad onBed{{{5, 5}, {40, 5}, {40, 40}, {5, 40}}};
  std::vector<Quad> withExtra = perfect;
  // Appended last, so it has index 4. `extraDetections` holds indexes into the detection list,
  // counted from 0.
  withExtra.push_back(onBed);
  const SheetVerdict extra = JudgeDetection(sheet, withExtra);
  // The four prints are still right; the extra outline alone is enough to make the sheet as a
  // whole not right.
  EXPECT_EQ(extra.Right(), 4);
  EXPECT_EQ(extra.extraDetections, std::vector<int>{4});
  EXPECT_FALSE(extra.AllRight());
}

TEST(Judge, AcceptsTheCropsThePlugInSent) {
  SKIP_WITHOUT_PHOTOGRAPHS();
  const ComposedSheet sheet = ComposeSheet(*FindSheetCase("plain"), 300, 4, Library());
  std::vector<CropRectangle> crops;
  // Uses the full corners and not PerfectOutline, so this route suits a case whose prints lie
  // wholly on the scan.
  for (const ComposedPrint& p : sheet.prints) crops.push_back(CropForQuad(p.corners));
  const SheetVerdict verdict = JudgeCrops(sheet, crops);
  EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
  // A print's own rectangle, in the host's terms, with the plug-in's extra pixel.
  const ComposedPrint& p = sheet.prints[0];
  // A print 1200 pixels wide gives a crop whose right and left differ by 1201, and the judge above
  // must still find it right. The angle passes through with its sign unchanged.
  EXPECT_NEAR(crops[0].right - crops[0].left, p.sizePx.width + 1, 1e-6);
  EXPECT_NEAR(crops[0].bottom - crops[0].top, p.sizePx.height + 1, 1e-6);
  EXPECT_NEAR(crops[0].angleDegrees, p.angleDegrees, 1e-9);
}

// The case is drawn afresh from its seed for the second sheet, so both the drawing of the case and
// the composing must repeat. The comparison is of the truth text, not of the pixels.
TEST(RandomSheets, ComposeWithPrintsAndAreTheSameForTheSameSeed) {
  SKIP_WITHOUT_PHOTOGRAPHS();
  for (uint64_t seed : {1u, 136u, 957u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const SheetCase c = RandomSheetCase(seed);
    EXPECT_GE(c.prints.size(), 2u);
    EXPECT_EQ(ComposedTruthJson(ComposeSheet(c, 150, seed, Library())),
              ComposedTruthJson(ComposeSheet(RandomSheetCase(seed), 150, seed, Library())));
  }
}

// Needs no photographs, so it has no skip. A folder that does not exist gives an empty library,
// and composing from that gives an empty sheet instead of a failure.
TEST(ComposedSheets, WithoutPhotographsThereIsNoSheet) {
  const PhotoLibrary none = PhotoLibrary::FromFolders({"/nonexistent/photographs"});
  EXPECT_TRUE(none.empty());
  const ComposedSheet sheet = ComposeSheet(*FindSheetCase("plain"), 300, 1, none);
  EXPECT_TRUE(sheet.image.empty());
  EXPECT_TRUE(sheet.prints.empty());
}

// The command writes the sheet, its truth and the ideal crops a caller of the
// library gets, read back from the files.
TEST(SheetsplitGen, WritesTheComposedSheetItsTruthAndItsIdealCrops) {
  // The command is given this one folder, so the expected sheet must be composed from a library of
  // the same folder. Library() reads the whole list of default folders and might pick other
  // photographs.
  const std::filesystem::path photos = PhotoLibrary::DefaultFolders()[0];
  const PhotoLibrary library = PhotoLibrary::FromFolders({photos});
  if (library.empty()) GTEST_SKIP() << "no photographs in " << photos;
  const std::filesystem::path folder = sheetsplit::testing::FreshFolder("gen-photos");
  const std::filesystem::path out = folder / "captions.png";
  const std::string command = std::string(SHEETSPLIT_GEN) + " --photos '" + photos.string() +
                              "' --case captions --dpi 100 --seed 9 --ideal '" + out.string() + "' > /dev/null 2>&1";
  // Zero means that the shell ran and the command succeeded; otherwise there would be no files
  // worth reading. The command's own output is thrown away, so the message gives the command line
  // to run by hand.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const ComposedSheet expected = ComposeSheet(*FindSheetCase("captions"), 100, 9, library);
  const cv::Mat written = cv::imread(out.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(written.empty());
  // PNG keeps pixels without loss, so the file must match the library's sheet exactly.
  EXPECT_EQ(cv::norm(written, expected.image, cv::NORM_INF), 0.0);
  std::ifstream truthFile(out.string() + ".truth.json");
  ASSERT_TRUE(truthFile);
  const nlohmann::json truth = nlohmann::json::parse(truthFile);
  EXPECT_EQ(truth["case"], "captions");
  EXPECT_EQ(truth["dpi"], 100);
  ASSERT_EQ(truth["photos"].size(), expected.prints.size());
  for (size_t i = 0; i < expected.prints.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "print " << i + 1);
    // EXPECT_DOUBLE_EQ allows only a few units in the last place, so the file must carry the
    // numbers in full precision; rounding them for reading would fail here.
    EXPECT_DOUBLE_EQ(truth["photos"][i]["angle_deg"].get<double>(), expected.prints[i].angleDegrees);
    // Corner 2 is the bottom right one, and element 0 is its x.
    EXPECT_DOUBLE_EQ(truth["photos"][i]["corners"][2][0].get<double>(), expected.prints[i].corners[2].x);
    char name[32];
    // Numbered from 1 with two digits and added to the full file name, as in
    // captions.png.print-01.png.
    std::snprintf(name, sizeof name, ".print-%02zu.png", i + 1);
    const cv::Mat ideal = cv::imread(out.string() + name, cv::IMREAD_COLOR);
    ASSERT_FALSE(ideal.empty());
    EXPECT_EQ(cv::norm(ideal, expected.prints[i].ideal, cv::NORM_INF), 0.0);
  }
  // Reached when no ASSERT has ended the test early; after such a failure the files stay in place
  // to be looked at.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sheetsplit::compose
