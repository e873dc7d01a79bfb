// The detection on sheets composed from real photographs, judged against their
// exact truth: size, angle and the interior's pixels of every print. Each named
// case is one thing a detection must get right; the list holds the cases the
// detection gets wholly right at 300 dpi, so that none of them slips back.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sheetsplit::compose
