// The detection's stages, in the order DetectPhotos runs them: the sheet's
// colour and what is not sheet (sheet_model, foreground), the regions that may
// be prints (candidates), prints laid close together told apart (splitting),
// each side fitted again at full resolution (edge_fit), and a score and an
// order for what was found (scoring). Not part of the imaging interface.
//
// Two resolutions meet here: the reduced copy, on which regions are found, and
// the sheet itself, on which sides are fitted. Reduced-copy points are in the
// same continuous convention as the sheet's (pixel centres at +0.5), scaled by
// `ScaleToSheet`.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/sheetsplit/detection/tuning.h"
#include "tools/sheetsplit/imaging.h"

namespace sheetsplit::internal {

// ---- Sheet model

// The image shrunk by area averaging so that its longest side is at most
// longestSidePx (never enlarged), as 8-bit BGR.
cv::Mat ReducedBgr8(const cv::Mat& image, int longestSidePx);

// 8-bit BGR of any depth and channel count, shared with the input when it
// already is.
cv::Mat AsBgr8(const cv::Mat& image);

struct SheetModel {
  SheetColour global;
  // The sheet's colour at every pixel of the reduced copy (CV_32FC3): paper is
  // seldom lit evenly, and a lid shadow or a crease shifts it locally.
  cv::Mat surface;
  // Pixels that look like the sheet (CV_8U, 255 = sheet).
  cv::Mat sheetPixels;
  // Typical distance of a sheet pixel from the surface, 8-bit units.
  double residualSpread = 2.0;
  // Gradient magnitude of the reduced copy's grey (CV_32F): the flat pixels
  // and the foreground's edges both read it, and it is the same in both passes.
  cv::Mat gradient;
};

// `reduced` is lightly smoothed 8-bit BGR; pixels set in `exclude` (when given)
// are known not to be sheet; `knownColour`, when given, is where the search for
// the sheet's colour starts instead of a search of its own; `gradient`, when
// given, is GradientMagnitude(reduced) from an earlier model of the same copy.
SheetModel BuildSheetModel(const cv::Mat& reduced, const cv::Mat& exclude = cv::Mat(),
                           const cv::Vec3d* knownColour = nullptr, const cv::Mat& gradient = cv::Mat());

// Sobel gradient magnitude of an 8-bit BGR image's grey (CV_32F).
cv::Mat GradientMagnitude(const cv::Mat& bgr);

// On a light sheet, pixels the scanner clipped to white: they belong with the
// sheet, whose own colour is a little darker.
cv::Mat ClippedWhite(const cv::Mat& reduced, const SheetColour& sheet);

// Euclidean BGR distance of every pixel from the surface (CV_32F).
cv::Mat DistanceFromSheet(const cv::Mat& reduced, const cv::Mat& surface);

// ---- Foreground

// Lines taken away along each edge of the scan as a band, a lid shadow or the
// bed beyond the paper: top, bottom, left, right.
using EdgeStrips = std::array<int, 4>;

struct Foreground {
  cv::Mat solid;   // CV_8U: regions closed, holes filled, specks opened away
  cv::Mat colour;  // CV_8U: pixels whose colour alone is far from the sheet's
  EdgeStrips strips{};
};

// Everything that is not sheet on the smoothed reduced copy.
Foreground FindForeground(const cv::Mat& smooth, const SheetModel& model, const DetectionOptions& options);

// Pixels of the unsmoothed reduced copy far from the sheet's colour: narrow
// gaps between prints survive here.
cv::Mat SharpColourMask(const cv::Mat& reduced, const SheetModel& model, const DetectionOptions& options);

// ---- Candidates

struct Line {
  cv::Point2d point, direction;  // direction of unit length
};

struct Region {
  cv::Mat mask;   // CV_8U over the whole reduced copy
  double areaPx;  // on the reduced copy
  // Seams along which the region was cut from prints it touched, on the
  // reduced copy: a side lying along one is fitted to the seam.
  std::vector<Line> seams;
};

// The median of the line lengths that are not 0; 0 when every one is: how
// long a line across a region typically runs, short stubs and all.
int TypicalLineLength(const std::vector<int>& lengths);

// Connected regions of the foreground large enough to be a print.
std::vector<Region> LargeRegions(const cv::Mat& solid, double minAreaPx);

// The convex hull of every contour of the mask.
std::vector<cv::Point> RegionHull(const cv::Mat& mask);

// A caption written beside a print, joined to its region across the narrow
// gap between them, cut away; `colourMask` as for SplitAtGaps.
void CutOffCaptions(Region& region, const cv::Mat& colourMask);

// The print-shaped rectangle a region stands for, in reduced-copy
// coordinates, or nothing when the region is thin, sparse or long like a
// caption, a hair or a strip.
std::optional<Quad> PrintOutline(Region& region, double minSidePx);

// Parts that are no print by themselves, each lying beyond a side of another
// region's print-shaped rectangle and ending in a straight edge parallel to
// it, joined to that region: where a dark picture crosses a black lid's
// level, a stretch of the print falls away from the rest.
void JoinFallenStretches(std::vector<Region>& regions, double minSidePx);

// ---- Splitting

// The region cut along straight gaps or seams into the prints it holds; the
// region itself when it holds one. Each part comes without the caption that
// may have joined it. `reduced` is the unsmoothed reduced copy, `strips` the
// bands FindForeground took away along its edges.
std::vector<Region> SplitAtGaps(Region region, const cv::Mat& colourMask, const cv::Mat& reduced, double minSidePx,
                                double minAreaPx, const EdgeStrips& strips);

// ---- Edge fitting

std::optional<cv::Point2d> Intersect(const Line& a, const Line& b);

// An outline fitted at full resolution, and how much of each side the edge
// evidence backs (0..1), in the order of the sides 0-1, 1-2, 2-3, 3-0.
struct FittedOutline {
  Quad corners;
  std::array<double, 4> sideSupport{};
};

class EdgeFitter {
 public:
  // scaleX and scaleY are reduced-copy pixels per sheet pixel; reachPx is how
  // far from the coarse side, in sheet pixels, its edge is looked for.
  EdgeFitter(const cv::Mat& image, const SheetModel& model, double scaleX, double scaleY, double reachPx,
             const EdgeStrips& strips);

  // `coarse` in sheet pixels, clockwise on screen; `seams`, in sheet pixels,
  // where the print touched another.
  FittedOutline Fit(const Quad& coarse, const std::vector<Line>& seams = {}) const;

 private:
  struct SideFit {
    Line line;
    double support = 0;
    std::vector<cv::Point2d> edges;  // the edge found on each sample that showed one
    int samples = 1;                 // profiles taken across the side
    // The print's own outer edge, with nothing of the print beyond it: a
    // thickness shadow lies along it, or only a faint edge shows there.
    bool outerEdge = false;
    // The width of the thickness shadow the side was fitted inside, sheet
    // pixels; or that the side lies at a shadow's outer side, its inner side
    // unseen.
    std::optional<double> shadowPx = std::nullopt;
    bool shadowOutside = false;
    bool averaged = false;  // from profiles averaged along stretches of the side
    // The shadow's run takes more of the light than a shadow does.
    bool deepRun = false;
  };
  // What each side of a coarse outline shows: a fitted edge, the scan's own
  // edge, or nothing; and whether it lies along a seam with another print.
  struct SideEvidence {
    std::array<std::optional<SideFit>, 4> sides;
    std::array<std::optional<Line>, 4> borders;
    std::array<bool, 4> alongSeam{};
    std::array<bool, 4> insideBand{};  // fitted inside a band the region was cut by
  };
  SideEvidence FitEachSide(const Quad& coarse, const std::vector<Line>& seams) const;
  // The coarse outline turned to the lean of two opposite fitted sides, when
  // the two others found no edge and that lean carries them out of reach.
  std::optional<Quad> LeanedToFittedSides(const Quad& coarse, const SideEvidence& evidence) const;
  std::array<bool, 4> WidenToBorders(const SideEvidence& evidence, std::array<Line, 4>& lines) const;
  // The corners of the sides beside one the scan cuts through a band, moved
  // along them to where the band begins.
  // With `insideBands`, also those beside a side fitted inside a band.
  void EndBeforeBands(const SideEvidence& evidence, std::array<cv::Point2d, 4>& corners,
                      bool insideBands = false) const;
  // Side k, with no edge of its own, moved in to the border's outer edge.
  bool InToLostSideBorder(const SideEvidence& evidence, std::array<Line, 4>& lines, size_t k) const;
  // Whether side k, fitted at the print's own outer edge, has just inside it
  // a border of the colour found beside another side of measured width.
  bool FrameInsideOuterEdge(const std::array<cv::Point2d, 4>& inner, size_t k,
                            const std::array<std::optional<double>, 4>& widths, double shorter) const;
  // Inwards from a print's own outer edge a-b, the frame's width before the picture.
  std::optional<double> FrameWidthInside(const cv::Point2d& a, const cv::Point2d& b, double shorterSide) const;
  // The width most of a print's borders agree on: all of them, all but a
  // wider one (an instant print's frame), or all but a narrower one, given in
  // `narrower`; nothing when they disagree.
  static std::optional<double> AgreedBorderWidth(const std::array<std::optional<double>, 4>& widths,
                                                 std::optional<double>* narrower);
  // A side whose own fit leans away from the print's consensus is placed
  // again from its edges with the consensus direction.
  void HoldToRectangle(const Quad& coarse, std::array<std::optional<SideFit>, 4>& sides) const;
  // Every fitted side takes the lean its sides' edges agree on best.
  void SquareSides(const Quad& coarse, std::array<std::optional<SideFit>, 4>& sides) const;
  std::optional<Line> ScanBorder(const cv::Point2d& a, const cv::Point2d& b) const;
  // Whether both a and b lie inside one band taken away along the scan's edge.
  bool WithinBand(const cv::Point2d& a, const cv::Point2d& b) const;
  // The print's own edge inside a band along `border`, the scan's edge that
  // ScanBorder gave for a-b; nothing where the print runs on to the scan's edge.
  std::optional<SideFit> FitInsideBand(const cv::Point2d& a, const cv::Point2d& b, const Line& border) const;
  // FitSide out to `reach`, far beyond the usual, and again near what it found.
  std::optional<SideFit> FitFarOut(const cv::Point2d& a, const cv::Point2d& b, double reach) const;
  // The print's own edge between a-b, a side with nothing to show, and the
  // scan's edge it faces, where a band was taken away along that edge.
  std::optional<SideFit> FitBeforeBand(const cv::Point2d& a, const cv::Point2d& b) const;
  // Through the inner of two runs of a side's edges a shadow's width apart.
  static std::optional<SideFit> InnerOfShadowRuns(const SideFit& side, const cv::Point2d& inward);
  // Whether a-b leans from `border` as a tilted print's side does.
  bool LeansFromScanEdge(const cv::Point2d& a, const cv::Point2d& b, const Line& border) const;
  // How far a point lies beyond the scan's edge that a side with this outward
  // normal faces; 0 on the scan's side of it.
  double Overhang(const cv::Point2d& p, const cv::Point2d& outward) const;
  // The scan's edge a side from a to b faces, when a band was taken away
  // along that edge and the side ends at the band: which edge, each end's
  // distance from it, and how squarely the side faces it.
  struct FacedBand {
    cv::Point2d outward;
    size_t edge;
    double fromA, fromB, across, scale;
  };
  std::optional<FacedBand> BandFaced(const cv::Point2d& a, const cv::Point2d& b) const;
  // Whether the side moved out through a band along the scan's edge.
  bool ThroughBand(const cv::Point2d& a, const cv::Point2d& b, Line& line) const;
  // Whether the side had to move.
  bool KeepOnScan(std::array<Line, 4>& lines, size_t k) const;
  // Side k, moved onto the scan from `beyond`, moved back out as far as the
  // scan holds its corners.
  void OutToScanEdge(std::array<Line, 4>& lines, size_t k, const Line& beyond) const;
  // Whether side k, fitted at the fade of a washed-out picture into the bed,
  // moved out to where the sides beside it end.
  bool OutToFadedEdge(const SideEvidence& evidence, std::array<Line, 4>& lines, size_t k) const;
  // How far past `corner`, along `dir`, the edge across `normal` goes on.
  double EdgeRunPast(const cv::Point2d& corner, const cv::Point2d& dir, const cv::Point2d& normal,
                     double limit) const;
  cv::Vec3d SheetAt(const cv::Point2d& p) const;
  // How far a colour may lie from the bed's and still be bed: bedMatchLevels,
  // or three of the sheet's noise spreads where the sheet is noisier.
  double BedMatch() const;
  // Whether `colour` is the bed's at `at`: the surface's there, or the sheet's
  // own, where the surface took a frame near the bed's colour for paper.
  bool IsBed(const cv::Vec3d& colour, const cv::Point2d& at) const;
  // Whether side k, at a border's outer edge, moved to the middle of the
  // border's step to the bed.
  bool ToBorderStepMiddle(std::array<Line, 4>& lines, size_t k, std::vector<cv::Point2d>* found) const;
  // Where each stretch of a-b steps, read from `inner` inside it to `outer` beyond.
  std::vector<cv::Point2d> StepMiddles(const cv::Point2d& a, const cv::Point2d& b, double inner, double outer) const;
  // Whether side k, with no edge of its own on a black lid, moved to the
  // middle of its step into the lid.
  bool ToLostSideStep(std::array<Line, 4>& lines, size_t k) const;
  // Whether side k, fitted on a black lid from averaged profiles, moved to
  // the middle of its step into the lid.
  bool ToAveragedSideStep(std::array<Line, 4>& lines, size_t k) const;
  // Side k moved to the middle of its step into a black lid, read from
  // `inner` inside it to `beyond` outside.
  bool ToLidStep(std::array<Line, 4>& lines, size_t k, double inner, double beyond) const;
  void ToBorderStepMiddles(const SideEvidence& evidence, const std::array<bool, 4>& moved,
                           std::array<Line, 4>& lines) const;
  // `bedNoise`, when above 0, is the noise of the drops on the bed, for
  // profiles that end before any bed.
  std::optional<SideFit> FitSide(const cv::Point2d& a, const cv::Point2d& b, double reach,
                                 double bedNoise = 0) const;
  // Where the bed shows just inside `seam`, fitted for a-b, the print's own
  // edge before that gap, a thickness shadow along it.
  std::optional<SideFit> OwnEdgeBeforeGap(const cv::Point2d& a, const cv::Point2d& b, const Line& seam) const;
  std::optional<SideFit> FitSeam(const cv::Point2d& a, const cv::Point2d& b, double reach) const;
  // The step from the print into the bed across `line`, fitted for a-b, read
  // on the colour averaged along the whole side, from the place furthest from
  // the sheet's colour within `insidePx` inside the line.
  struct OuterStep {
    double softPx = 0;       // from a fifth to four fifths of the way down, outwards
    double halfPx = 0;       // where it is half way down, outwards from `line`
    double depth = 0;        // how far from the sheet's brightness it starts
    double darkness = 0;     // of what lies just inside it, below the sheet's brightness
    double offGrey = 0;      // ... and how far its colour is from the sheet's darkened
    double pictureOffGrey = 0;  // ... and the picture's, a little further in
  };
  std::optional<OuterStep> OuterStepAcross(const Line& line, const cv::Point2d& a, const cv::Point2d& b,
                                           double insidePx) const;
  // Sides fitted at a thickness shadow's soft outer side beside a picture of
  // the shadow's own shade moved in to where the shadow reaches its depth;
  // sides fitted inside a shadow whose outer side is a cut edge moved out to it.
  void PlaceByShadowFade(const Quad& coarse, SideEvidence& evidence) const;
  // Whether the shadow just outside `line`, fitted for a-b, is another print's.
  bool ShadowOfNeighbour(const Line& line, const cv::Point2d& a, const cv::Point2d& b) const;
  std::optional<SideFit> FitFaintSide(const cv::Point2d& a, const cv::Point2d& b, double reach) const;
  static std::optional<SideFit> SideFitThrough(std::vector<cv::Point2d> edges, int samples);
  std::optional<double> BorderWidth(const cv::Point2d& a, const cv::Point2d& b, double shorterSide) const;
  // The border's colour just inside a-b when a-b is the border's outer edge.
  std::optional<cv::Vec3d> BorderInside(const cv::Point2d& a, const cv::Point2d& b, double shorterSide) const;
  // The mean colour along the side a-b moved out by `shift`, read at `samples`
  // points spread as the profiles are; with `spread`, also how far those lie
  // from it on average, which tells a border or the bed from a picture.
  cv::Vec3d BandColour(const cv::Point2d& a, const cv::Point2d& b, const cv::Point2d& shift, int samples,
                       double* spread = nullptr) const;
  // The mean colour along the side a-b moved `depth` outwards (inwards where
  // negative), read at as many points as every border search reads.
  cv::Vec3d ColourBeside(const cv::Point2d& a, const cv::Point2d& b, double depth) const;
  std::optional<double> FadingBorderWidth(const cv::Point2d& a, const cv::Point2d& b, double shorterSide) const;
  bool BorderEndsAt(const cv::Point2d& a, const cv::Point2d& b, double width, const cv::Vec3d& border) const;
  int BeyondShadow(const std::vector<cv::Vec3d>& mean, int from, const cv::Point2d& middle, const cv::Point2d& outward,
                   double step, int shadowSteps) const;
  double RefineBorderWidth(const cv::Point2d& a, const cv::Point2d& b, double width, double step,
                           const cv::Vec3d& border, double contrast) const;
  // A border's end near the width `expected` that the print's other sides
  // found: outwards from the picture's edge where the side's own search found
  // none, or inwards from a print's own edge (b to a).
  std::optional<double> BorderEndNear(const cv::Point2d& a, const cv::Point2d& b, double shorterSide,
                                      double expected, double minTurn, double turnOverInside,
                                      bool placeFinely) const;
  // The border's width seen from a print's own outer edge a-b inwards (b to
  // a as the print runs round).
  std::optional<double> BorderWidthWithin(const cv::Point2d& a, const cv::Point2d& b, double shorterSide) const;
  // Sides at the picture's edge of a print whose other sides stand at its
  // border's outer edge; returns how many sides it gives a width.
  int WidenFromBorderWithin(const SideEvidence& evidence, const std::array<cv::Point2d, 4>& inner, double shorterSide,
                            std::array<std::optional<double>, 4>& widths, int& eligible) const;
  // The side moved `width` out from the picture's edge a-b, laid along the
  // border's end itself.
  void LevelToBorderEnd(const cv::Point2d& a, const cv::Point2d& b, double shorterSide, double width,
                        Line& line) const;

  // The sheet's colour in 8-bit units at a continuous point, for the image's
  // own depth and channels.
  using Sampler = cv::Vec3d (*)(const cv::Mat&, double, double);
  static Sampler SamplerFor(const cv::Mat& image);

  const cv::Mat& image_;
  Sampler sample_;
  const SheetModel& model_;
  double sx_, sy_, reach_;
  EdgeStrips strips_;
};

// ---- Scoring and order

// Four corners clockwise on screen, starting at the corner nearest the
// top-left of the sheet.
Quad InClockwiseOrder(Quad quad);

// 0..1: how much of the outline the edges back, times how near a rectangle it is.
double OutlineConfidence(const FittedOutline& outline);

double QuadArea(const Quad& q);

// The indices of the photographs in reading order: rows from top to bottom,
// left to right within a row, as a person reads a sheet.
std::vector<size_t> ReadingOrder(const std::vector<Quad>& photos);

}  // namespace sheetsplit::internal

namespace sheetsplit {

struct DetectionPlan {
  // A print-shaped region's rough outline and the seams it was cut along, in
  // sheet pixels.
  struct Candidate {
    Quad coarse;
    std::vector<internal::Line> seams;
  };
  cv::Size sheetPx;
  DetectionOptions options;
  double scale = 1;  // working pixels per sheet pixel
  internal::SheetModel model;
  internal::EdgeStrips strips{};
  std::vector<Candidate> candidates;
};

}  // namespace sheetsplit
