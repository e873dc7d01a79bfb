// The detection on sheets composed from real photographs, judged against their
// exact truth: size, angle and the interior's pixels of every print. Each named
// case is one thing a detection must get right; the list holds the cases the
// detection gets wholly right at 300 dpi, so that none of them slips back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tools/sheetsplit/compose/compose.h"

namespace sheetsplit::compose {
namespace {

const PhotoLibrary& Library() {
  static const PhotoLibrary library = PhotoLibrary::FromFolders(PhotoLibrary::DefaultFolders());
  return library;
}

// A random sheet at 300 dpi, composed from the seed's own case.
ComposedSheet RandomSheet(uint64_t seed) { return ComposeSheet(RandomSheetCase(seed), 300, seed, Library()); }

// The detection at its defaults, judged against the sheet's truth.
SheetVerdict Judged(const ComposedSheet& sheet) {
  return JudgeDetection(sheet, DetectPhotos(sheet.image, false).photos);
}

// Whether a print on the sheet is of this kind or has this trait.
bool HoldsKind(const ComposedSheet& sheet, const char* kind) {
  return std::any_of(sheet.prints.begin(), sheet.prints.end(),
                     [&](const ComposedPrint& p) { return p.kind.find(kind) != std::string::npos; });
}

// The random sheet judged, once it is known to hold print `print` of `kind`:
// a table's row names the print it is about, and a sheet that no longer holds
// it stops the test rather than passing on another print.
void JudgedWithPrint(uint64_t seed, size_t print, const char* kind, SheetVerdict* verdict) {
  const ComposedSheet sheet = RandomSheet(seed);
  ASSERT_FALSE(sheet.image.empty());
  ASSERT_LT(print, sheet.prints.size());
  ASSERT_EQ(sheet.prints[print].kind, kind);
  *verdict = Judged(sheet);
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
      "rounded-corners",            // a cream border's faint edge, its corners rounded off
      "white-border-white-bed",     // sides fitted to a border's outer edge at once
      "touching",                   // a seam between prints, straight lines inside one
      "narrow-gaps",                // prints 1 and 2 mm apart
      "low-key-black-lid",          // dark prints on a black lid
      "washed-out-prints",          // light prints meeting a white bed
      "white-skies",                // skies as white as the bed, a thickness shadow beside one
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
    const SheetVerdict verdict = Judged(sheet);
    EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
  }
}

// Random sheets whose captions, written a millimetre or two below a print,
// join the print's region on the reduced copy: each print is still right,
// its caption left out, also where the print's shadow joins the region to a
// neighbour's thin border edge that widens the region's rectangle.
TEST(DetectionOnComposedSheets, LeavesCaptionsOutOfThePrints) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; } kSheets[] = {
      {"a plain print", 64},
      {"a white border", 19},
      {"an instant frame with rounded corners", 41},
      {"a caption pressed against a white border, no paper between on the reduced copy", 95},
      {"a caption beyond an instant frame's wide bottom, the frame's sides at their outer edge", 919},
      {"a caption below a print whose shadow reaches a neighbour's border edge", 849},
      {"a caption on paper just above a steep fall-off along the bottom", 415},
  };
  for (const auto& [name, seed] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = RandomSheet(seed);
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_TRUE(HoldsKind(sheet, "caption"));
    const SheetVerdict verdict = Judged(sheet);
    EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
  }
}

// A caption below a print lying a few degrees from the rectangle of the two
// together: the print's edge crosses the line of paper between them, which
// is still the gap above the caption, and the caption is cut away.
TEST(DetectionOnComposedSheets, ACaptionBelowATiltedPrintIsLeftOut) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  constexpr uint64_t kSeed = 957;
  const ComposedSheet sheet = RandomSheet(kSeed);
  ASSERT_FALSE(sheet.image.empty());
  ASSERT_EQ(sheet.prints[3].kind, "plain, caption");
  const SheetVerdict verdict = Judged(sheet);
  EXPECT_TRUE(verdict.prints[3].right) << Verdicts(verdict);
}

// A wide white border near the bed's colour, a few specks of its grain inked:
// no caption is cut from it, and its side stays at the border's edge.
TEST(DetectionOnComposedSheets, ABordersGrainIsNoCaption) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  constexpr uint64_t kSeed = 455;
  const ComposedSheet sheet = RandomSheet(kSeed);
  ASSERT_FALSE(sheet.image.empty());
  ASSERT_EQ(sheet.prints[0].kind, "white border 6 mm");
  const SheetVerdict verdict = Judged(sheet);
  EXPECT_TRUE(verdict.prints[0].right) << Verdicts(verdict);
}

// Random sheets whose border its own side's search loses or takes wrongly: a
// border of the bed's colour running into a neighbour, a side already found
// at the print's own edge with its border inside it, a search stopping short
// of the others' width, a seam with a touching print at the picture's edge
// inside the border, a side in the lamp's fall-off along the scan's edge,
// where border and bed darken alike; and prints whose gaps to their neighbours, of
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
      {"a 2 mm border against a touching print, the seam taken at the dark picture's edge", 84, 0,
       "cream border 2 mm, low-key"},
      {"a 2 mm border round a washed-out picture, one side in the lamp's fall-off along the scan's edge", 633, 3,
       "cream border 2 mm, washed-out"},
  };
  for (const auto& [name, seed, print, kind] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    SheetVerdict verdict;
    ASSERT_NO_FATAL_FAILURE(JudgedWithPrint(seed, print, kind, &verdict));
    EXPECT_TRUE(verdict.prints[print].right) << Verdicts(verdict);
  }
}

// Random sheets with a print whose washed-out sky fades into the bed along
// one side: that side lies where the sides beside it end, not at the fade,
// also where the scan cuts the print there. `print` is of `kind`.
TEST(DetectionOnComposedSheets, TakesAFadingSideOutToWhereTheOthersEnd) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; size_t print; const char* kind; } kSheets[] = {
      {"a white sky along a white border", 357, 2, "white border 3 mm, white sky"},
      {"a white sky where the scan cuts the print", 828, 0, "plain, white sky"},
  };
  for (const auto& [name, seed, print, kind] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    SheetVerdict verdict;
    ASSERT_NO_FATAL_FAILURE(JudgedWithPrint(seed, print, kind, &verdict));
    EXPECT_TRUE(verdict.prints[print].right) << Verdicts(verdict);
  }
}

// Random sheets with a washed-out picture only a few levels darker than the
// paper and a little off its hue, large enough to cover a block of the
// lighting surface's cells: the surface runs on under it as the paper around
// it does, and the print is found whole. `print` is of `kind`.
TEST(DetectionOnComposedSheets, FindsAPictureOfThePapersOwnShade) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; size_t print; const char* kind; } kSheets[] = {
      {"pale wood on a grey-white bed, a dark band along the right", 651, 3, "plain, washed-out"},
      {"pale wood beside a cream border on a grey-white bed", 953, 4, "plain, washed-out"},
  };
  for (const auto& [name, seed, print, kind] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    SheetVerdict verdict;
    ASSERT_NO_FATAL_FAILURE(JudgedWithPrint(seed, print, kind, &verdict));
    EXPECT_TRUE(verdict.prints[print].right) << Verdicts(verdict);
    EXPECT_TRUE(verdict.extraDetections.empty()) << Verdicts(verdict);
  }
}

// Random sheets with a print whose side the crop is levelled by, short or
// faint, leans on its own by a tenth of a degree or more where the other
// sides agree, or whose region's rectangle leans degrees off the print's
// found sides, or whose one side's lean rests on a single far edge, or
// whose faint sides run along the compressor's block rows: the print is
// levelled by all four. `print` is of `kind`.
TEST(DetectionOnComposedSheets, LevelsEachPrintByAllItsSides) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; size_t print; const char* kind; } kSheets[] = {
      {"a cream border's faint short side", 727, 0, "cream border 4 mm"},
      {"a cream border, its caption below the short side", 450, 2, "cream border 5 mm, rounded corners, caption"},
      {"a dark picture's short side on a white bed", 842, 1, "plain, low-key"},
      {"a cream border whose region the bed's pale blobs turned two degrees", 887, 1, "cream border 7 mm"},
      {"a dark picture meeting a black lid in hue alone along one side", 42, 2,
       "plain, rounded corners, low-key, edge shadow"},
      {"a dark picture whose top and bottom read on the compressor's block rows", 879, 2, "plain, low-key, edge shadow"},
  };
  for (const auto& [name, seed, print, kind] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    SheetVerdict verdict;
    ASSERT_NO_FATAL_FAILURE(JudgedWithPrint(seed, print, kind, &verdict));
    EXPECT_TRUE(verdict.prints[print].right) << Verdicts(verdict);
    EXPECT_LE(std::abs(verdict.prints[print].angleErrorDegrees), 0.05) << Verdicts(verdict);
  }
}

// Random sheets with a cream border on an off-white bed, where the step from
// border to bed lies in the colour and the compressor spreads it over
// several pixels: each side at the border's outer edge lies at the step's
// middle, near enough for the picture to come out as it is, also where the
// print lies nearly square to the scan, or where a side faces the lamp's
// fall-off along the scan's edge. `print` is of `kind`.
TEST(DetectionOnComposedSheets, PlacesACreamBordersSidesAtTheirStepsMiddle) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; size_t print; const char* kind; } kSheets[] = {
      {"tilted by six degrees", 554, 0, "cream border 6 mm"},
      {"tilted by nine degrees", 778, 2, "cream border 8 mm"},
      {"a thickness shadow along one side", 136, 2, "cream border 7 mm, edge shadow"},
      {"nearly square to the scan", 89, 2, "cream border 5 mm"},
      {"a degree from square, a caption below", 239, 3, "cream border 6 mm, caption"},
      {"a white border's side facing the lamp's fall-off along the scan's top", 811, 3, "white border 4 mm"},
  };
  for (const auto& [name, seed, print, kind] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    SheetVerdict verdict;
    ASSERT_NO_FATAL_FAILURE(JudgedWithPrint(seed, print, kind, &verdict));
    EXPECT_TRUE(verdict.prints[print].right) << Verdicts(verdict);
  }
}

// Random sheets with a tilted print running off the scan: a straight line in
// its picture does not cut it in two, a corner off the scan costs a strip
// along each edge only, its angle comes from the sides the scan holds (the
// outline's own where pieces of a border the bed swallows in part jut out of
// the picture's region), and a lamp's fall-off taken away along the edge
// neither shortens it nor lays its cut side along the scan's edge. `print` is
// the one that must be right, or -1 for every print on the sheet.
TEST(DetectionOnComposedSheets, GetsPrintsTheScanCutsRight) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; int print; } kSheets[] = {
      {"off the bottom, a brick wall's joints across it", 77, -1},
      {"off the top-left corner, a figure's straight edge across it", 104, -1},
      {"off the top-left corner, its region square to the scan", 49, -1},
      {"off the bottom-left corner, into the lamp's fall-off", 173, 1},
      {"tilted, off the bottom through the lamp's fall-off", 281, 2},
      {"off the left through the lamp's fall-off, tilted the other way", 321, 0},
      {"off the bottom, tilted too little for its region to lean", 413, 0},
      {"off the bottom-left corner, its left side on the scan before its bottom", 652, 1},
      {"off the top, pieces of its cream border jutting out of its region", 816, 1},
  };
  for (const auto& [name, seed, print] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = RandomSheet(seed);
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_TRUE(std::any_of(sheet.prints.begin(), sheet.prints.end(), [](const ComposedPrint& p) { return p.cut(); }));
    const SheetVerdict verdict = Judged(sheet);
    if (print < 0) {
      EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
      continue;
    }
    ASSERT_LT(size_t(print), verdict.prints.size());
    ASSERT_TRUE(sheet.prints[size_t(print)].cut());
    EXPECT_TRUE(verdict.prints[size_t(print)].right) << Verdicts(verdict);
  }
}

// Random sheets with prints casting a thickness shadow on the bed: the side
// is the print's own edge inside the shadow, whatever the picture beside it
// does to the shadow's look; and a picture's dark, grey, textured edge with no
// shadow is no shadow. `print` is the one that must be right, or -1 for every
// print on the sheet.
TEST(DetectionOnComposedSheets, AThicknessShadowMovesNoSide) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; int print; } kSheets[] = {
      {"a pale picture's colour greying the shadow's inner end", 56, 1},
      {"a vivid picture's colour blurred into the shadow", 98, 0},
      {"the shadow's soft outer side showing no drop", 304, 3},
      {"grey pictures darker than the shadow", 492, -1},
      {"a dark textured picture at an edge casting no shadow", 157, -1},
      {"a grey picture beside the shadow, lighter and darker than it by turns", 363, 1},
      {"a washed-out picture whose run goes on past the shadow's inner side", 977, 1},
      {"a shadow a few levels deep on a black lid", 572, -1},
      {"a black lid's shadow as wide as its neighbouring side's, its inner side unseen", 2, 1},
      {"a dark grey picture's sharp edge with no shadow", 27, -1},
      {"grey pictures met at their sharp edges, casting no shadow", 790, -1},
      {"a grey picture's rounded print met at a sharp edge", 260, -1},
      {"a black lid's shadow beside a picture of its own shade, its inner side unseen", 120, 1},
      {"both shadowed sides of a dark print on a black lid, neither inner side seen", 51, 0},
      {"a dark grey stretch just inside a night picture's cut edge on a black lid", 316, -1},
      {"a night picture's dark stretch well past where a shadow's fade would reach", 822, -1},
      {"a star field's sides as soft as the shadow's fade, the shadow alone grey", 497, 2},
      {"a dark stretch inside a picture's soft cut edge on a black lid, darker than a shadow", 805, -1},
      {"a vivid picture's colour spread a few pixels into the shadow's fade on a black lid", 901, 3},
  };
  for (const auto& [name, seed, print] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = RandomSheet(seed);
    ASSERT_FALSE(sheet.image.empty());
    const SheetVerdict verdict = Judged(sheet);
    if (print < 0) {
      EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
      continue;
    }
    ASSERT_LT(size_t(print), verdict.prints.size());
    ASSERT_NE(sheet.prints[size_t(print)].kind.find("edge shadow"), std::string::npos);
    EXPECT_TRUE(verdict.prints[size_t(print)].right) << Verdicts(verdict);
  }
}

// Random sheets with a white or cream frame or border a few levels off the
// bed: the outline is its outer edge on every side, an instant print's wide
// bottom included, whichever side the fit found at the picture's edge and
// whichever at the frame's own, even where no side finds the border outwards;
// and a print with no border gains none. `print` is of `kind` (traits may
// follow), and the whole sheet must be right.
TEST(DetectionOnComposedSheets, GetsFramesToTheirOuterEdge) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; size_t print; const char* kind; } kSheets[] = {
      {"a compressor's ringing beside the picture's edge", 296, 0, "instant frame"},
      {"a thickness shadow along the frame's right side", 78, 0, "instant frame"},
      {"the top and right sides fitted to the frame's outer edge", 660, 2, "instant frame"},
      {"two sides at a narrow border's outer edge, the bed's shading beyond another", 164, 0, "white border 2 mm"},
      {"a frame's bottom fading into the lamp's fall-off with the bed", 474, 1, "instant frame"},
      {"a caption beyond a narrow strip of bed below the border", 441, 1, "white border 7 mm"},
      {"the frame's right side running up to a neighbour, no bed between", 563, 0, "instant frame"},
      {"a pale picture's dark edge taken for a thickness shadow on two sides", 588, 1, "instant frame"},
      {"no border at all, the bed's shading beyond two sides", 684, 0, "plain"},
      {"three sides at the border's outer edge, the top at the picture's in the lamp's fall-off", 15, 1,
       "white border 6 mm"},
      {"three sides at a narrow cream border's outer edge, the left at the picture's", 519, 2, "cream border 3 mm"},
      {"a picture's ragged edge leaning the side fitted to it", 467, 2, "cream border 3 mm"},
      {"no border at all, the bed's shading out to a neighbour and to the scan's edge", 664, 0, "plain"},
      {"three sides at the frame's outer edge, the wide bottom beyond the picture's", 895, 2, "instant frame"},
      {"the frame's top in a band along the scan's edge, as wide as its sides", 98, 2, "instant frame"},
      {"the frame's top of the bed's colour, its other sides at its outer edge", 435, 3, "instant frame"},
      {"a frame running off the scan through the lamp's fall-off", 244, 0, "instant frame"},
      {"the frame's top in the lamp's fall-off, which goes on past its corner", 465, 4, "instant frame"},
  };
  for (const auto& [name, seed, print, kind] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = RandomSheet(seed);
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_LT(print, sheet.prints.size());
    ASSERT_EQ(sheet.prints[print].kind.rfind(kind, 0), 0u) << sheet.prints[print].kind;
    const SheetVerdict verdict = Judged(sheet);
    EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
  }
}

// Random sheets with a print lying partly in the lamp's fall-off along the
// scan's edge, ending short of that edge: the band taken away there cuts its
// region, yet its side is its own edge inside the band, not the scan's edge
// nor the band's end. `print` is the one lying in the band.
TEST(DetectionOnComposedSheets, APrintEndingInsideABandKeepsItsOwnEdge) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; int print; } kSheets[] = {
      {"its top in the fall-off along the top", 171, 2},
      {"its bottom in the fall-off along the bottom", 381, 2},
      {"its left side in the fall-off along the left", 4, 0},
      {"its top far beyond the band's end", 12, 1},
      {"a narrow white border's side lost, its region ending at the picture's edge", 821, 1},
      {"a cream border's side lost at its outer edge by the fall-off along the left", 126, 0},
      {"a cream border's side lost, a caption below it", 37, 1},
      {"a tilted print's bottom in the fall-off, its region ending well inside", 545, 2},
      {"a tilted print's top in the fall-off, a washed-out sky fading into the bed", 661, 1},
      {"a level instant frame's side in the fall-off along the left", 839, 3},
      {"a tilted print's side in the fall-off, its shadow beside a washed-out sky", 311, 1},
  };
  for (const auto& [name, seed, print] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const SheetCase sheetCase = RandomSheetCase(seed);
    ASSERT_NE(sheetCase.lampFallOff, Side::kNone);
    const ComposedSheet sheet = ComposeSheet(sheetCase, 300, seed, Library());
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_LT(size_t(print), sheet.prints.size());
    ASSERT_FALSE(sheet.prints[size_t(print)].cut());
    const SheetVerdict verdict = Judged(sheet);
    EXPECT_TRUE(verdict.prints[size_t(print)].right) << Verdicts(verdict);
  }
}

// Random sheets whose lamp falls off towards one edge: past the band taken
// away there the fall-off fades over many lines, and a lid's shadow along the
// edge beside it meets it at a corner. Neither joins a print near that edge to
// the fading bed or to its neighbours. `print` is the one near the edge.
TEST(DetectionOnComposedSheets, APrintNearTheLampsFallOffIsARegionOfItsOwn) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; int print; } kSheets[] = {
      {"at the top-right, the fall-off along the right", 23, 1},
      {"at the bottom on a cream bed, the fall-off along the bottom", 415, 1},
      {"beside the fall-off along the right, a caption below it", 840, 3},
      {"the fall-off along the right, the lid's shadow along the top", 667, 0},
      {"the fall-off along the left, prints along most of the lines past it", 833, 1},
      {"the fall-off along the left, its tail running on to the bottom", 471, 1},
      {"the fall-off along the left, a print beside its tail", 471, 2},
      {"the fall-off along the top, a border running off the right", 276, 0},
      {"a steep fall-off along the bottom, the lid's faint shadow below the print", 335, 3},
  };
  for (const auto& [name, seed, print] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const SheetCase sheetCase = RandomSheetCase(seed);
    ASSERT_NE(sheetCase.lampFallOff, Side::kNone);
    const ComposedSheet sheet = ComposeSheet(sheetCase, 300, seed, Library());
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_LT(size_t(print), sheet.prints.size());
    const SheetVerdict verdict = Judged(sheet);
    EXPECT_TRUE(verdict.prints[size_t(print)].right) << Verdicts(verdict);
  }
}

// Random sheets with a print laid against another's side a few millimetres
// out of line or nearly flush: together they nearly fill their rectangle,
// yet the seam between them parts them, each at its own size, also where the
// band along the scan's edge cuts both and leaves their parts less full.
TEST(DetectionOnComposedSheets, PrintsTouchingNearlyFlushArePartedAtTheirSeam) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; } kSheets[] = {
      {"two plain prints, rounded corners on the first", 880},
      {"a plain print against an instant frame", 943},
      {"a busy picture beside the seam, the second print shorter", 255},
      {"a cream border against a plain print", 329},
      {"a narrower print against a wider one, its solid end no caption", 551},
      {"an instant frame against a plain print, the lamp's band along the top cutting both", 680},
      {"a rounded cream border against a plain print, laid nearly flush", 569},
  };
  for (const auto& [name, seed] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = RandomSheet(seed);
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_GE(sheet.prints.size(), 2u);
    ASSERT_NE(sheet.prints[1].kind.find("touching"), std::string::npos);
    const SheetVerdict verdict = Judged(sheet);
    EXPECT_TRUE(verdict.prints[0].right) << Verdicts(verdict);
    EXPECT_TRUE(verdict.prints[1].right) << Verdicts(verdict);
  }
}

// A picture crossing from a dark road on a black lid to a light sky: the
// region's outline dips where the road meets the lid, and the straight line
// between road and sky beside that dip is no seam between two prints.
TEST(DetectionOnComposedSheets, ADipInTheOutlineBesideAStraightLineIsNoSeam) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  constexpr uint64_t kSeed = 229;
  const ComposedSheet sheet = RandomSheet(kSeed);
  ASSERT_FALSE(sheet.image.empty());
  ASSERT_EQ(sheet.prints[1].kind, "plain");
  const SheetVerdict verdict = Judged(sheet);
  EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
}

// An instant frame whose border the light bed swallows, leaving its picture
// as the region: a straight line across that picture, from a dark stretch to
// a sky, crosses most of its lines but no step in the outline, and cuts no
// print off.
TEST(DetectionOnComposedSheets, AStraightLineAcrossAFramesPictureIsNoSeam) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  constexpr uint64_t kSeed = 262;
  const ComposedSheet sheet = RandomSheet(kSeed);
  ASSERT_FALSE(sheet.image.empty());
  ASSERT_EQ(sheet.prints.size(), 4u);
  ASSERT_EQ(sheet.prints[3].kind, "instant frame");
  const SheetVerdict verdict = Judged(sheet);
  EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
}

// Random sheets with a print a millimetre or two beside a bordered one that
// casts its thickness shadow towards it: that shadow, across the gap, is the
// neighbour's, and the side stays at the print's own edge; while a print's
// own shadow beside a dark picture still is its own, as is a shadow across
// a gap the reduced copy closed, where the neighbour's sharp edge beyond it
// took the seam. `print` must be right.
TEST(DetectionOnComposedSheets, ANeighboursShadowAcrossANarrowGapIsNoSide) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; size_t print; const char* kind; } kSheets[] = {
      {"beside a white border on a white bed", 294, 1, "plain, narrow gap"},
      {"beside a pale border on a cream bed", 579, 1, "plain, narrow gap"},
      {"a plain print's own shadow, its picture dark at the edge", 135, 0, "plain, caption, edge shadow"},
      {"a bordered print's own shadow towards a neighbour a millimetre away, joined to it as if touching", 54, 0,
       "cream border 7 mm, edge shadow"},
  };
  for (const auto& [name, seed, print, kind] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    SheetVerdict verdict;
    ASSERT_NO_FATAL_FAILURE(JudgedWithPrint(seed, print, kind, &verdict));
    EXPECT_TRUE(verdict.prints[print].right) << Verdicts(verdict);
  }
}

// Random sheets on a black lid with a night picture only a few levels off the
// lid over most of it, or crossing the lid's level in a ring or a band: the
// lid's lighting is not taken to rise into the print, the print is not cut
// where it crosses, and it is found whole; a side that meets the lid in hue
// alone, or through a shadow no profile tells from the picture, lies at its
// step into the lid, not where the region left it, and so does a side only
// averaged profiles show, not at the outer end of the compressor's blur.
TEST(DetectionOnComposedSheets, TellsNightPicturesFromABlackLid) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const struct { const char* name; uint64_t seed; } kSheets[] = {
      {"a grey picture a little brighter than the lid", 832},
      {"a brown picture as bright as the lid, the lamp falling off", 719},
      {"a grey picture crossing the lid's level in a ring, a dark band above", 309},
      {"a grey picture cut in two by a band at the lid's level", 364},
      {"a band at the lid's level whose ends follow the picture's shapes", 105},
      {"a stretch along the top fallen away, a print beside it across a narrow gap", 940},
      {"a grey picture's side meeting a brown lid in hue alone", 352},
      {"a blue picture's shadowed side a millimetre from a bright neighbour", 678},
      {"a green picture's sides shown by averaged profiles only, their colour spread by the compressor", 974},
      {"a grey picture's dark margin a few levels off the lid, a rounded print's side stepping softly", 907},
      {"a grey picture's dark margin at the lid's level, its region well short of two sides", 879},
  };
  for (const auto& [name, seed] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = RandomSheet(seed);
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_TRUE(HoldsKind(sheet, "low-key"));
    const SheetVerdict verdict = Judged(sheet);
    EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
  }
}

// Random sheets on a black lid with a dark stretch of a picture at the lid's
// level between its lit parts: a wall's dark column of bricks with the
// joints crossing it, a ring along one side. The print is found whole, as
// one detection, within a thickness shadow's width of its size. `print` is
// the one with the dark stretch.
TEST(DetectionOnComposedSheets, ADarkStretchOfAPictureStaysWithItsPrint) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  constexpr double kShadowPx = 12.0;
  const struct { const char* name; uint64_t seed; size_t print; } kSheets[] = {
      {"a brick wall's dark columns, a caption below", 564, 0},
      {"a ring at the lid's level cutting off the left side", 913, 1},
  };
  for (const auto& [name, seed, print] : kSheets) {
    SCOPED_TRACE(::testing::Message() << name << ", seed " << seed);
    const ComposedSheet sheet = RandomSheet(seed);
    ASSERT_FALSE(sheet.image.empty());
    ASSERT_LT(print, sheet.prints.size());
    ASSERT_NE(sheet.prints[print].kind.find("low-key"), std::string::npos);
    const SheetVerdict verdict = Judged(sheet);
    EXPECT_TRUE(verdict.extraDetections.empty()) << Verdicts(verdict);
    const PrintVerdict& v = verdict.prints[print];
    EXPECT_GE(v.detection, 0) << Verdicts(verdict);
    EXPECT_LE(std::abs(v.widthErrorPx), kShadowPx) << Verdicts(verdict);
    EXPECT_LE(std::abs(v.heightErrorPx), kShadowPx) << Verdicts(verdict);
  }
}

// A white border in the dark band's fading light, its region taking some of
// the bed: on one side the picture's edge lies further from the region than
// the wider reach, and is found further out still, its border then as wide as
// the other sides'.
TEST(DetectionOnComposedSheets, ASideBeyondTheWiderReachIsFound) {
  if (Library().empty()) GTEST_SKIP() << "no photographs: install python3-skimage and mate-backgrounds";
  const SheetCase* sheetCase = FindSheetCase("dark-band-left");
  ASSERT_NE(sheetCase, nullptr);
  const ComposedSheet sheet = ComposeSheet(*sheetCase, 600, 1, Library());
  ASSERT_FALSE(sheet.image.empty());
  ASSERT_GE(sheet.prints.size(), 3u);
  ASSERT_EQ(sheet.prints[2].kind.rfind("white border", 0), 0u) << sheet.prints[2].kind;
  const SheetVerdict verdict = Judged(sheet);
  EXPECT_TRUE(verdict.AllRight()) << Verdicts(verdict);
}

}  // namespace
}  // namespace sheetsplit::compose
