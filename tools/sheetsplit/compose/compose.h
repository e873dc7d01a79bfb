// Test sheets composed from real photographs, with exact truth, and the judge
// that holds a detection against that truth.
//
// A sheet is a scanner bed (white, off-white, cream paper or a black open lid)
// with prints laid on it at known places and angles: bordered prints, instant
// prints with a wide bottom frame, rounded corners, prints touching or a
// millimetre apart, dark and washed-out prints, captions written beside them,
// prints running off the scan. Then the scan's own marks: the lamp's fall-off
// and a dark band at an edge, the thin shadow a print's thickness casts, paper
// fibre, print grain, sensor noise and a JPEG round trip. Every length is in
// millimetres and scaled by the dpi, so a case looks the same at 300 and at
// 1200 dpi.
//
// Coordinates are the sheet's pixels as in imaging.h. A print's level frame
// has its origin at the print's top-left as it lies levelled, u to the right
// along its bottom edge and v downwards; level pixel (i, j) is centred at
// (i + 0.5, j + 0.5) and lies on the sheet at
//   centre + R(angle) (u - width / 2, v - height / 2),
// R turning counter-clockwise on screen for a positive angle, the sense of the
// host's crop. Cutting the sheet with the print's own crop rectangle (left =
// centre.x - width / 2 ... turned by angleDegrees) gives back `ideal` up to the
// sensor noise and the JPEG round trip.
//
// Everything is deterministic from (case, dpi, seed, the photographs' files):
// the same numbers on every run and platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit::compose {

// ---- The photographs

// The real photographs a sheet's prints are made from: every PNG and JPEG file
// under the given folders, in path order, that is large and varied enough to be
// a photograph of a scene (binary masks, charts, flat wallpapers and close-ups
// of a texture are left out).
class PhotoLibrary {
 public:
  // Folders that do not exist are skipped; the library may come out empty.
  static PhotoLibrary FromFolders(const std::vector<std::filesystem::path>& folders);
  // The photographs Debian's python3-skimage and mate-backgrounds packages ship.
  static std::vector<std::filesystem::path> DefaultFolders();

  bool empty() const { return files_.empty(); }
  size_t size() const { return files_.size(); }
  const std::filesystem::path& File(size_t index) const { return files_[index]; }
  // 8-bit BGR, at most kMaxPhotoSidePx a side, decoded when the library is
  // made; copies of a library share the pixels.
  const cv::Mat& Photo(size_t index) const;

  static constexpr int kMaxPhotoSidePx = 2600;

 private:
  std::vector<std::filesystem::path> files_;
  std::shared_ptr<std::vector<cv::Mat>> pixels_;
};

// ---- What a sheet is made of

enum class Bed { kWhite, kOffWhite, kCream, kBlackLid };
enum class BorderColour { kNone, kWhite, kCream };
// kLowKey: a night scene or a dark interior, lit from one place in the
// picture and as dark as a black lid at its far edges. kBlownSky: an
// over-exposed sky over the top-left of the picture, as white
// as the paper it came out on: half of the print's top side meets the bed
// with next to no step.
enum class Tone { kAsShot, kLowKey, kWashedOut, kBlownSky };
// A side of the scan, or of a print in its level frame.
enum class Side { kNone = -1, kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

struct PrintRecipe {
  double widthMm = 0, heightMm = 0;  // the whole print as it lies, border or frame included
  cv::Point2d centreMm;              // from the bed's top-left
  double angleDegrees = 0;           // counter-clockwise on screen, within -40 .. 40
  BorderColour border = BorderColour::kNone;
  double borderMm = 0;               // on every side ...
  double bottomBorderMm = -1;        // ... but this at the bottom when not negative (instant prints)
  double cornerRadiusMm = 0;
  Tone tone = Tone::kAsShot;
  bool caption = false;              // a line of handwriting 1-2 mm below the print
  // The sides, in the print's level frame, along which its thickness casts a
  // shadow on the bed: none, one or two neighbouring ones.
  Side shadowFirst = Side::kNone, shadowSecond = Side::kNone;
  // Lies against the right-hand side of that earlier print, at its angle,
  // `gapMm` from it and `alongMm` down its side; centreMm and angle are then
  // worked out.
  int besideOf = -1;
  double gapMm = 0, alongMm = 0;
  // The photograph printed: an index into the library, taken modulo its size;
  // negative draws one from the seed.
  int photo = -1;
};

struct SheetCase {
  std::string name;  // one word or a few, joined by '-': what a test or a figure names
  std::string what;  // a line for people
  double bedWidthMm = 216, bedHeightMm = 297;
  Bed bed = Bed::kWhite;
  std::vector<PrintRecipe> prints;
  Side lampFallOff = Side::kNone;  // the light drops towards this edge of the scan
  Side darkBand = Side::kNone;     // a dark band (the lid's shadow) along this edge
  double darkBandMm = 6;
  double noiseSigma = 1.5;         // the sensor's, per channel, 8-bit levels
  double grain = 1.0;              // print grain and paper fibre, relative
  int jpegQuality = 92;            // the final round trip; 0 keeps the pixels as they are
  int dustSpecks = 6;              // on the bed, never on a print
  // Place, angle and photograph vary a little with the seed; touching prints
  // keep touching.
  bool jitter = true;
};

// Every named case, one for each thing a detection must get right; the same
// list in the same order on every run.
const std::vector<SheetCase>& SheetCases();
// nullptr when no case has that name.
const SheetCase* FindSheetCase(std::string_view name);
// A sheet drawn at random from the seed: two to six prints of any kind on any
// bed, with any of the scan's marks.
SheetCase RandomSheetCase(uint64_t seed);

// ---- What comes out

struct ComposedPrint {
  std::string kind;        // "plain", "white border 4 mm", "instant", ... for people
  cv::Point2d centre;      // sheet pixels
  cv::Size2d sizePx;       // whole pixels: width along its bottom edge as it lies
  double angleDegrees = 0;
  Quad corners;            // the physical outline, clockwise on screen from its top-left as it lies
  cv::Mat ideal;           // 8-bit BGR, sizePx: the print cut out level, lit as the scanner lit it
  // Where the print runs off the scan: the sides (level frame) that are cut,
  // and the largest part of the level frame, [u0, u1) x [v0, v1), that lies
  // wholly inside the scan; `reach` is the level frame's extent of the print's
  // part inside the scan (at least `inside`, at most the whole print).
  std::vector<Side> cutSides;
  cv::Rect2d inside;
  cv::Rect2d reach;
  bool cut() const { return !cutSides.empty(); }
};

struct ComposedSheet {
  std::string caseName;
  uint64_t seed = 0;
  int dpi = 300;
  cv::Mat image;  // 8-bit BGR, the scan
  std::vector<ComposedPrint> prints;
  std::vector<std::string> photoFiles;  // the photograph of each print, parallel to `prints`
  double PxPerMm() const { return dpi / 25.4; }
};

// Composes the case at the dpi. An empty library gives an empty image.
ComposedSheet ComposeSheet(const SheetCase& sheetCase, int dpi, uint64_t seed, const PhotoLibrary& photos);

// The truth as JSON text: the sheet, and per print its centre, size, angle,
// corners, kind and the cut sides.
std::string ComposedTruthJson(const ComposedSheet& sheet);

// ---- Judging a detection

// The crop the plug-in sends for four corners: it levels the first edge, in
// the order 3->2, 0->3, 1->0, 2->1, within 45 degrees of growing x, keeps the
// first corner off negative coordinates, turns corners 0 and 2 by that edge's
// angle about their midpoint and adds one pixel at the right and bottom.
CropRectangle CropForQuad(const Quad& corners);

// A print is right when its crop's width and height, and each of its corners
// (but those on a side the scan cuts), lie within the size tolerance, its
// angle within angleDegrees, and the crop's interior is at least minPsnrDb
// against the ideal crop. A whole pixel's shift of a detailed photograph
// already brings that PSNR near 30 dB at 300 dpi.
struct JudgeLimits {
  double sizePxUpTo600Dpi = 3.0;  // each side's length and each corner, at up to 600 dpi
  double sizeMmBeyond = 0.13;     // ... and beyond, in millimetres
  double angleDegrees = 0.1;
  double minPsnrDb = 30.0;        // of the interior against the ideal crop
  double interiorMargin = 0.06;   // of the shorter side, left out all round
  double SizeTolerancePx(int dpi) const { return dpi <= 600 ? sizePxUpTo600Dpi : sizeMmBeyond * dpi / 25.4; }
};

struct PrintVerdict {
  int print = 0;       // index into the sheet's prints
  int detection = -1;  // the detection matched to it, -1 when none
  bool right = false;
  std::string reason;  // "right", or every way it is wrong, for people
  double widthErrorPx = 0, heightErrorPx = 0;  // detected less true, 0 within the cut range
  double angleErrorDegrees = 0;
  double psnrDb = 0;
  double sideErrorPx = 0;  // the largest distance of a true corner from the detected outline's
};

struct SheetVerdict {
  std::vector<PrintVerdict> prints;  // one per print on the sheet, in its order
  std::vector<int> extraDetections;  // detections that match no print
  int Right() const;
  bool AllRight() const { return Right() == int(prints.size()) && extraDetections.empty(); }
};

// Matches each print with the detection whose centre lies on it, nearest its
// centre (a detection over the centres of two prints has merged them), crops
// the scan with what the plug-in would send for each detection and compares
// size, corners, angle and the interior's pixels with the truth. For a print
// running off the scan, the length across the cut side may be anything from
// the part wholly on the scan to all of the print the scan shows.
SheetVerdict JudgeDetection(const ComposedSheet& sheet, const std::vector<Quad>& detected,
                            const JudgeLimits& limits = {});
// The same for crops the plug-in sent (the host's record of its crops).
SheetVerdict JudgeCrops(const ComposedSheet& sheet, const std::vector<CropRectangle>& crops,
                        const JudgeLimits& limits = {});

// The scan reduced to at most maxSidePx a side, each print's true outline in
// blue, each detection in green when its print is right and in red otherwise,
// with the prints' numbers: for a person looking into a verdict.
cv::Mat DrawVerdict(const ComposedSheet& sheet, const std::vector<Quad>& detected, const SheetVerdict& verdict,
                    int maxSidePx = 1600);

}  // namespace sheetsplit::compose
