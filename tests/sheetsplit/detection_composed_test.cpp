// The detection on sheets composed from real photographs, judged against their
// exact truth: size, angle and the interior's pixels of every print. Each named
// case is one thing a detection must get right; the list holds the cases the
// detection gets wholly right at 300 dpi, so that none of them slips back.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/sheetsplit/compose/compose.h"

namespace sheetsplit::compose {
namespace {

const PhotoLibrary& Library() {
  static const PhotoLibrary library = PhotoLibrary::FromFolders(PhotoLibrary::DefaultFolders());
  return library;
}

std::string Verdicts(const SheetVerdict& verdict) {
  std::string text;
  for (const PrintVerdict& v : verdict.prints) text += "\n  print " + std::to_string(v.print + 1) + ": " + v.reason;
  if (!verdict.extraDetections.empty()) text += "\n  " + std::to_string(verdict.extraDetections.size()) + " extra";
  return text;
}

TEST(DetectionOnComposedSheets, GetsEveryPrintRight) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const char* const kCases[] = {
      "plain",                      // no borders: the baseline
      "white-border-offwhite-bed",  // borders a few levels off the bed
      "cream-border-white-bed",
      "white-border-cream-bed",
      "cream-border-cream-bed",     // a border's edge casting a thickness shadow
      "instant-frames",             // wide frames, uneven along their width
      "touching",                   // a seam between prints, straight lines inside one
      "narrow-gaps",                // prints 1 and 2 mm apart
      "low-key-black-lid",          // dark prints on a black lid
      "washed-out-prints",          // light prints meeting a white bed
      "captions",                   // a handwritten line just below each print
      "cut-by-edges",               // tilted prints running off each edge
      "dark-band-top",              // a dark band along the scan's top edge
      "lamp-fall-off",              // a white border darkening towards the scan's edge
      "dark-band-left",             // white borders between the band and the bed
  };

  for (const char* name : kCases) {
    SCOPED_TRACE(name);
    const SheetCase* sheetCase = FindSheetCase(name);
    ASSERT_NE(sheetCase, nullptr);
    const ComposedSheet sheet = ComposeSheet(*sheetCase, 300, 1, Library());
    ASSERT_FALSE(sheet.image.empty());
    const Detection detection = DetectPhotos(sheet.image, false);
    const SheetVerdict verdict = JudgeDetection(sheet, detection.photos);
    EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
  }
}

// Random sheets whose captions, written a millimetre or two below a print,
// join the print's region on the reduced copy: each print is still right,
// its caption left out.
TEST(DetectionOnComposedSheets, LeavesCaptionsOutOfThePrints) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; } kSheets[] = {
      {"a plain print", 64},
      {"a white border", 19},
      {"an instant frame with rounded corners", 41},
  };
  for (const auto& [name, seed] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = ComposeSheet(RandomSheetCase(seed), 300, seed, Library());
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_TRUE(std::any_of(sheet.prints.begin(), sheet.prints.end(), [](const ComposedPrint& p) {
      return p.kind.find("caption") != std::string::npos;
    }));
    const SheetVerdict verdict = JudgeDetection(sheet, DetectPhotos(sheet.image, false).photos);
    EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
  }
}

// A wide white border near the bed's colour, a few specks of its grain inked:
// no caption is cut from it, and its side stays at the border's edge.
TEST(DetectionOnComposedSheets, ABordersGrainIsNoCaption) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  constexpr uint64_t kSeed = 455;
  const ComposedSheet sheet = ComposeSheet(RandomSheetCase(kSeed), 300, kSeed, Library());
  ASSERT_FALSE(sheet.image.empty());
  ASSERT_EQ(sheet.prints[0].kind, "white border 6 mm");
  const SheetVerdict verdict = JudgeDetection(sheet, DetectPhotos(sheet.image, false).photos);
  EXPECT_TRUE(verdict.prints[0].right) << Verdicts(verdict);
}

// Random sheets whose border its own side's search loses or takes wrongly: a
// border of the bed's colour running into a neighbour, a side already found
// at the print's own edge with its border inside it, a search stopping short
// of the others' width; and prints whose gaps to their neighbours, of
// different widths or a neighbour turning near a border's width, are no
// border, nor a flat stretch of the picture beside a side. `print` is the one
// that must be right.
TEST(DetectionOnComposedSheets, TakesEachBorderAsWideAsTheOthers) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; size_t print; const char* kind; } kSheets[] = {
      {"a white border of the bed's colour into a neighbour", 30, 0, "white border 6 mm, edge shadow"},
      {"a cream border of the bed's colour into a neighbour", 115, 0, "cream border 6 mm"},
      {"three sides at the print's own edge, rounded corners", 205, 0, "white border 4 mm, rounded corners"},
      {"a 2 mm border, three sides at the print's own edge", 458, 0, "cream border 2 mm"},
      {"one side's search stopping short within the border", 786, 0, "white border 7 mm"},
      {"gaps of different widths to the neighbours", 684, 0, "plain"},
      {"a neighbour turning near the border's width", 168, 1, "white border 7 mm, edge shadow"},
      {"a flat backdrop along the top of the picture", 649, 3, "white border 3 mm, caption"},
  };
  for (const auto& [name, seed, print, kind] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = ComposeSheet(RandomSheetCase(seed), 300, seed, Library());
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_LT(print, sheet.prints.size());
    ASSERT_EQ(sheet.prints[print].kind, kind);
    const SheetVerdict verdict = JudgeDetection(sheet, DetectPhotos(sheet.image, false).photos);
    EXPECT_TRUE(verdict.prints[print].right) << Verdicts(verdict);
  }
}

// Random sheets with a tilted print running off the scan: a straight line in
// its picture does not cut it in two, a corner off the scan costs a strip
// along each edge only, its angle comes from the sides the scan holds, and a
// lamp's fall-off taken away along the edge does not shorten it. `print` is
// the one that must be right, or -1 for every print on the sheet.
TEST(DetectionOnComposedSheets, GetsPrintsTheScanCutsRight) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; int print; } kSheets[] = {
      {"off the bottom, a brick wall's joints across it", 77, -1},
      {"off the top-left corner, a figure's straight edge across it", 104, -1},
      {"off the top-left corner, its region square to the scan", 49, -1},
      {"off the bottom-left corner, into the lamp's fall-off", 173, 1},
  };
  for (const auto& [name, seed, print] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = ComposeSheet(RandomSheetCase(seed), 300, seed, Library());
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_TRUE(std::any_of(sheet.prints.begin(), sheet.prints.end(), [](const ComposedPrint& p) { return p.cut(); }));
    const SheetVerdict verdict = JudgeDetection(sheet, DetectPhotos(sheet.image, false).photos);
    if (print < 0) {
      EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
      continue;
    }
    ASSERT_LT(size_t(print), verdict.prints.size());
    ASSERT_TRUE(sheet.prints[size_t(print)].cut());
    EXPECT_TRUE(verdict.prints[size_t(print)].right) << Verdicts(verdict);
  }
}

}  // namespace
}  // namespace sheetsplit::compose
