// Prints laid close together merge into one region on the reduced copy; here
// they are told apart again.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit::internal {
namespace {

// Two prints laid close together merge into one region on the reduced copy.
// Across the region's rectangle, a band of lines that are almost all sheet
// colour, with photograph on both sides, is the gap between them: the region
// is cut there.
struct Cut {
  bool alongColumns;
  int from, to;
  double fraction;
  bool seam = false;  // prints touching: no gap, the cut runs along the seam
};

// The mean colour of the region's pixels in columns [from, to] of the frame.
cv::Vec3d BandColour(const cv::Mat& colour, const cv::Mat& region, int from, int to) {
  from = std::max(0, from), to = std::min(colour.cols - 1, to);
  cv::Vec3d sum(0, 0, 0);
  int count = 0;
  for (int y = 0; y < colour.rows; ++y) {
    const cv::Vec3b* c = colour.ptr<cv::Vec3b>(y);
    const uint8_t* r = region.ptr<uint8_t>(y);
    for (int x = from; x <= to; ++x)
      if (r[x]) sum += cv::Vec3d(c[x][0], c[x][1], c[x][2]), ++count;
  }
  return count > 0 ? sum * (1.0 / count) : sum;
}

// The median over the lines across a seam at x of the distance between the
// mean colours of the bands either side of it on that line.
double LineBandsApart(const cv::Mat& colour, const cv::Mat& region, int x, int wide) {
  const int skip = kTuning.seamBandSkipPx;
  std::vector<double> distances;
  for (int y = 0; y < colour.rows; ++y) {
    const cv::Vec3b* c = colour.ptr<cv::Vec3b>(y);
    const uint8_t* r = region.ptr<uint8_t>(y);
    cv::Vec3d left(0, 0, 0), right(0, 0, 0);
    int inLeft = 0, inRight = 0;
    for (int i = std::max(0, x - wide); i <= x - skip; ++i)
      if (r[i]) left += cv::Vec3d(c[i][0], c[i][1], c[i][2]), ++inLeft;
    for (int i = x + skip; i <= std::min(colour.cols - 1, x + wide); ++i)
      if (r[i]) right += cv::Vec3d(c[i][0], c[i][1], c[i][2]), ++inRight;
    if (inLeft < wide / 2 || inRight < wide / 2) continue;
    distances.push_back(cv::norm(left * (1.0 / inLeft) - right * (1.0 / inRight)));
  }
  if (distances.empty()) return 0;
  std::nth_element(distances.begin(), distances.begin() + std::ptrdiff_t(distances.size() / 2), distances.end());
  return distances[distances.size() / 2];
}

// Whether the bands `wide` either side of a seam at x hold different
// photographs: their colours lie apart, in hue or line by line. A straight
// line inside one picture (a wall's mortar, a horizon) has the same picture on
// both sides, and a washed-out sky fading into a grey picture lightens one
// side without changing its hue or its lines.
bool DifferentPhotographs(const cv::Mat& colour, const cv::Mat& region, int x, int wide) {
  const int skip = kTuning.seamBandSkipPx;
  const cv::Vec3d left = BandColour(colour, region, x - wide, x - skip);
  const cv::Vec3d right = BandColour(colour, region, x + skip, x + wide);
  if (cv::norm(left - right) < kTuning.seamMinSidesApart) return false;
  auto hue = [](const cv::Vec3d& c) { return c * (255.0 / std::max(1.0, c[0] + c[1] + c[2])); };
  return cv::norm(hue(left) - hue(right)) >= kTuning.seamMinHueApart ||
         LineBandsApart(colour, region, x, wide) >= kTuning.seamMinLinesApart;
}

// Two prints touching are seldom the same length and seldom laid flush, so
// where the seam meets the region's outline that outline steps, where a single
// print's side runs straight on. The result is set at every line x whose
// neighbours on either side reach out to places seamOutlineStepPx or more
// apart, at the region's start or its end, and hold there over as many lines
// again: a seam is to be expected there, and there it needs less of the
// picture's help to be believed.
std::vector<bool> OutlineSteps(const cv::Mat& region) {
  const int n = region.cols, w = kTuning.seamOutlineLines;
  std::vector<int> first(size_t(n), -1), last(size_t(n), -1);
  for (int y = 0; y < region.rows; ++y) {
    const uint8_t* r = region.ptr<uint8_t>(y);
    for (int x = 0; x < n; ++x)
      if (r[x]) {
        if (first[size_t(x)] < 0) first[size_t(x)] = y;
        last[size_t(x)] = y;
      }
  }
  // The median over the lines: the staircase of a slightly tilted side and a
  // speck on it move a few lines only.
  auto level = [&](const std::vector<int>& ends, int from, int to) -> std::optional<int> {
    std::vector<int> values;
    for (int x = from; x <= to; ++x)
      if (ends[size_t(x)] >= 0) values.push_back(ends[size_t(x)]);
    if (int(values.size()) * 2 < to - from + 1) return std::nullopt;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
  };
  // Each level holds on over the lines beyond: a notch in one print's side,
  // where a dark picture meets a dark lid, steps down and up again.
  auto holds = [](const std::optional<int>& nearer, const std::optional<int>& further) {
    return nearer && further && std::abs(*nearer - *further) <= 1;
  };
  std::vector<bool> stepped(size_t(n), false);
  for (int x = 2 * w; x + 2 * w < n; ++x)
    for (const std::vector<int>* ends : {&first, &last}) {
      const std::optional<int> before = level(*ends, x - w, x - 1), after = level(*ends, x + 1, x + w);
      if (holds(before, level(*ends, x - 2 * w, x - w - 1)) && holds(after, level(*ends, x + w + 1, x + 2 * w)) &&
          std::abs(*before - *after) >= kTuning.seamOutlineStepPx)
        stepped[size_t(x)] = true;
    }
  return stepped;
}

// Two prints laid edge to edge leave no gap, but the seam between them is one
// straight edge across the whole region: on nearly every line across it the
// colour changes most at the same place, where a picture's own edges wander.
// `frame` is the reduced copy in the region's rectangle frame, `inRegion` the
// region there. Only a region that does not fill its rectangle is looked at:
// prints touching are seldom laid flush, and a straight line in one print's
// picture must not cut it in two.
// `onScanPx` is the frame's area the scan holds: a print the scan's edge
// cuts fills all of its rectangle that lies on the scan.
// A seam where the outline steps passes with a smaller share: a busy picture
// beside it has steps of its own on many lines, which both hide the seam's
// and raise the lines beside it.
std::optional<Cut> FindSeam(const cv::Mat& frame, const cv::Mat& inRegion, double onScanPx, double minSidePx) {
  if (cv::countNonZero(inRegion) > kTuning.seamMaxFill * onScanPx) return std::nullopt;
  std::optional<Cut> best;
  for (bool columns : {true, false}) {
    const cv::Mat colour = columns ? frame : frame.t();
    const cv::Mat region = columns ? inRegion : inRegion.t();
    const int n = colour.cols;
    if (n < 8) continue;
    std::vector<int> peaks(size_t(n), 0), lines(size_t(n), 0), near(size_t(n), 0), seen(size_t(n), 0);
    std::vector<int> step(size_t(n), 0);
    for (int y = 0; y < colour.rows; ++y) {
      const cv::Vec3b* c = colour.ptr<cv::Vec3b>(y);
      const uint8_t* r = region.ptr<uint8_t>(y);
      for (int x = 1; x + 1 < n; ++x) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d += std::abs(int(c[x + 1][k]) - int(c[x - 1][k]));
        step[size_t(x)] = d;
      }
      // A peak counts for its own line and the two beside it: a seam a
      // little off the frame's axis crosses from one to the next.
      for (int x = 3; x + 3 < n; ++x) {
        if (!r[x - 3] || !r[x + 3]) continue;
        ++lines[size_t(x)];
        const int d = step[size_t(x)];
        if (d >= kTuning.seamMinStep && d >= step[size_t(x - 1)] && d >= step[size_t(x + 1)] &&
            d >= step[size_t(x - 2)] && d >= step[size_t(x + 2)])
          ++peaks[size_t(x)];
      }
      for (int x = 1; x + 1 < n; ++x)
        if (peaks[size_t(x)] > seen[size_t(x)] || peaks[size_t(x - 1)] > seen[size_t(x - 1)] ||
            peaks[size_t(x + 1)] > seen[size_t(x + 1)])
          ++near[size_t(x)];
      seen = peaks;
    }
    const int typical = TypicalLineLength(lines);
    if (typical == 0) continue;
    // A seam runs the whole way across: its share is of the line's own length,
    // and that length is no short stub.
    std::vector<double> share(size_t(n), 0.0);
    for (int x = 0; x < n; ++x)
      if (lines[size_t(x)] >= kTuning.seamMinLength * typical)
        share[size_t(x)] = std::min(1.0, double(near[size_t(x)]) / lines[size_t(x)]);
    const int lo = std::max(int(minSidePx), 4), hi = n - std::max(int(minSidePx), 4);
    const std::vector<bool> stepped = OutlineSteps(region);
    for (int x = lo; x < hi; ++x) {
      // Against the lines beside it, two to twelve steps away on either side.
      std::vector<double> beside;
      for (int dx = 2; dx <= 12; ++dx) {
        if (x - dx >= 0) beside.push_back(share[size_t(x - dx)]);
        if (x + dx < n) beside.push_back(share[size_t(x + dx)]);
      }
      std::nth_element(beside.begin(), beside.begin() + std::ptrdiff_t(beside.size() / 2), beside.end());
      const double around = beside[beside.size() / 2];
      const double minShare = stepped[size_t(x)] ? kTuning.seamAtStepMinShare : kTuning.seamMinShare;
      const double over = stepped[size_t(x)] ? kTuning.seamAtStepOverNeighbours : kTuning.seamOverNeighbours;
      if (share[size_t(x)] < minShare || share[size_t(x)] < over * around) continue;
      if (!DifferentPhotographs(colour, region, x, std::max(kTuning.seamBandMinPx, n / kTuning.seamBandDivisor)))
        continue;
      if (!best || share[size_t(x)] > best->fraction) best = Cut{columns, x, x, share[size_t(x)], true};
    }
  }
  return best;
}

// How much of the frame, mapped onto the copy by frameToImage, lies on it.
double FrameAreaOnScan(const cv::Mat& frameToImage, const cv::Size& frame, const cv::Size& scan) {
  const std::vector<cv::Point2f> corners = {{0.f, 0.f}, {float(frame.width), 0.f},
                                            {float(frame.width), float(frame.height)}, {0.f, float(frame.height)}};
  std::vector<cv::Point2f> onCopy;
  cv::transform(corners, onCopy, frameToImage);
  if (std::all_of(onCopy.begin(), onCopy.end(), [&](const cv::Point2f& p) {
        return p.x >= 0 && p.y >= 0 && p.x <= scan.width && p.y <= scan.height;
      }))
    return double(frame.area());
  cv::Mat onScan;
  cv::warpAffine(cv::Mat(scan, CV_8U, cv::Scalar(255)), onScan, frameToImage, frame,
                 cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0));
  return cv::countNonZero(onScan);
}

// How straight each edge of a gap's band is: the share of the lines along
// the gap on which the photograph's nearest pixel beside the band lies near
// one straight line, on the side before the band and on the side after it.
// Two prints' facing edges are straight; where a dark picture crosses the
// lid's level, the band between its lit parts ends along the picture's own
// shapes.
std::array<double, 2> GapEdgeStraightness(const cv::Mat& inRegion, const cv::Mat& inColour, const Cut& cut) {
  const cv::Mat region = cut.alongColumns ? inRegion : inRegion.t();
  const cv::Mat colour = cut.alongColumns ? inColour : inColour.t();
  const int reach = std::max(kTuning.gapEdgeReachPx, cut.to - cut.from + 1);
  std::array<double, 2> straight{};
  for (int side = 0; side < 2; ++side) {
    const int start = side == 0 ? cut.from - 1 : cut.to + 1, step = side == 0 ? -1 : 1;
    if (start < 0 || start >= colour.cols) continue;
    std::vector<cv::Point2f> edge;
    int lines = 0;
    for (int y = 0; y < colour.rows; ++y) {
      if (!region.at<uint8_t>(y, start)) continue;
      ++lines;
      for (int i = 0, x = start; i < reach && x >= 0 && x < colour.cols; ++i, x += step)
        if (colour.at<uint8_t>(y, x)) {
          edge.emplace_back(float(y), float(x));
          break;
        }
    }
    if (lines == 0 || edge.size() < 2) continue;
    cv::Vec4f line;
    cv::fitLine(edge, line, cv::DIST_HUBER, 0, 0.01, 0.01);
    int near = 0;
    for (const cv::Point2f& p : edge) {
      const double off = (p.x - line[2]) * line[1] - (p.y - line[3]) * line[0];
      if (std::abs(off) <= kTuning.gapEdgeStraightPx) ++near;
    }
    straight[size_t(side)] = double(near) / lines;
  }
  return straight;
}

// How many times a picture's lines cross a gap's band from one side to the
// other, each crossing a run of neighbouring lines that are photograph the
// whole way over it. A bridge of shadow or dust may join two prints in one
// place; a wall's joints cross a dark column of its bricks all along it.
int GapCrossings(const cv::Mat& inRegion, const cv::Mat& inColour, const Cut& cut) {
  const cv::Mat region = cut.alongColumns ? inRegion : inRegion.t();
  const cv::Mat colour = cut.alongColumns ? inColour : inColour.t();
  const int from = std::max(0, cut.from), to = std::min(colour.cols - 1, cut.to);
  int crossings = 0;
  bool crossing = false;
  for (int y = 0; y < colour.rows; ++y) {
    const uint8_t* r = region.ptr<uint8_t>(y);
    const uint8_t* c = colour.ptr<uint8_t>(y);
    const bool crossed = r[from] && r[to] && std::all_of(c + from, c + to + 1, [](uint8_t v) { return v != 0; });
    if (crossed && !crossing) ++crossings;
    crossing = crossed;
  }
  return crossings;
}

// Whether the paper a gap's band shows between the picture's parts is as dark
// as a black lid: `frame` is the reduced copy in the region's rectangle frame.
// Only there does a picture's dark stretch sink to the sheet's level between
// lines that cross it; on light paper a band with lines across it is a
// border or a shadow that joined two prints.
bool DarkBand(const cv::Mat& frame, const cv::Mat& inRegion, const cv::Mat& inColour, const Cut& cut) {
  const int n = cut.alongColumns ? frame.cols : frame.rows;
  const int from = std::max(0, cut.from), to = std::min(n - 1, cut.to);
  const cv::Rect band = cut.alongColumns ? cv::Rect(from, 0, to - from + 1, frame.rows)
                                         : cv::Rect(0, from, frame.cols, to - from + 1);
  const cv::Mat paper = inRegion(band) & ~inColour(band);
  if (cv::countNonZero(paper) == 0) return false;
  const cv::Scalar mean = cv::mean(frame(band), paper);
  return cv::norm(cv::Vec3d(mean[0], mean[1], mean[2])) < kTuning.faintSheetMaxLength;
}

// The share of a rectangle on the copy that lies past the bands taken away
// along the scan's edges. A band cuts off what of a print runs into it as the
// scan's edge does, yet the print's rectangle, set by its other corners,
// still reaches in: the lamp's fall-off along the top cuts a tilted print's
// upper corner, and only the rest of its rectangle can be filled.
double ShareBeyondBands(const cv::RotatedRect& box, const cv::Size& scan, const EdgeStrips& strips) {
  cv::Point2f p[4];
  box.points(p);
  const std::vector<cv::Point2f> rectangle(p, p + 4);
  const float left = float(strips[2]), top = float(strips[0]);
  const float right = float(scan.width - strips[3]), bottom = float(scan.height - strips[1]);
  const std::vector<cv::Point2f> past = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  const double whole = cv::contourArea(rectangle);
  if (whole <= 0) return 1.0;
  std::vector<cv::Point2f> common;
  const float area = cv::intersectConvexConvex(rectangle, past, common, true);
  return std::clamp(double(area) / whole, 0.0, 1.0);
}

std::vector<Region> SplitAt(Region region, const cv::Mat& colourMask, const cv::Mat& reduced, double minSidePx,
                            double minAreaPx, const EdgeStrips& strips, int depth) {
  const std::vector<cv::Point> hull = RegionHull(region.mask);
  if (depth >= kTuning.splitDepth || hull.size() < 3) return {region};
  const cv::RotatedRect box = cv::minAreaRect(hull);
  cv::Point2f p[4];
  box.points(p);
  const cv::Point2f along = p[1] - p[0], across = p[3] - p[0];
  const double w = std::hypot(along.x, along.y), h = std::hypot(across.x, across.y);
  if (w < 2 * minSidePx && h < 2 * minSidePx) return {region};

  // Sample both masks in the rectangle's own frame, one line at a time.
  const int fw = std::max(1, int(std::lround(w))), fh = std::max(1, int(std::lround(h)));
  const cv::Mat frameToImage = (cv::Mat_<double>(2, 3) << along.x / w, across.x / h, p[0].x, along.y / w,
                                across.y / h, p[0].y);
  cv::Mat inRegion, inColour;
  cv::warpAffine(region.mask, inRegion, frameToImage, cv::Size(fw, fh), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);
  cv::warpAffine(colourMask, inColour, frameToImage, cv::Size(fw, fh), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);
  inColour &= inRegion;

  std::optional<Cut> best;
  for (bool columns : {true, false}) {
    const int n = columns ? fw : fh;
    std::vector<int> inside(static_cast<size_t>(n), 0), colour(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      inside[size_t(i)] = cv::countNonZero(columns ? inRegion.col(i) : inRegion.row(i));
      colour[size_t(i)] = cv::countNonZero(columns ? inColour.col(i) : inColour.row(i));
    }
    // Measured against a typical line's length, not the line's own: where the
    // paper darkens towards the scan's edge, a gap keeps a short stub of
    // region that is all foreground, and is still a gap.
    const int typical = TypicalLineLength(inside);
    if (typical == 0) continue;
    std::vector<double> fraction(size_t(n), 1.0);
    for (int i = 0; i < n; ++i)
      if (inside[size_t(i)] > 0) fraction[size_t(i)] = double(colour[size_t(i)]) / std::max(inside[size_t(i)], typical);
    const int lo = std::max(int(minSidePx), int(0.1 * n)), hi = std::min(n - int(minSidePx), int(0.9 * n));
    for (int i = lo; i < hi; ++i) {
      if (fraction[size_t(i)] >= kTuning.gapMaxPhotograph || (best && fraction[size_t(i)] >= best->fraction)) continue;
      const double before = *std::max_element(fraction.begin(), fraction.begin() + i);
      const double after = *std::max_element(fraction.begin() + i + 1, fraction.end());
      if (before < kTuning.gapSidesMinPhotograph || after < kTuning.gapSidesMinPhotograph) continue;
      int from = i, to = i;
      while (from > 0 && fraction[size_t(from - 1)] < kTuning.gapEdgeShare) --from;
      while (to + 1 < n && fraction[size_t(to + 1)] < kTuning.gapEdgeShare) ++to;
      best = Cut{columns, from, to, fraction[size_t(i)]};
    }
  }
  // A band whose edges both wander, or a dark one that the picture's lines
  // cross, is a dark stretch of one picture.
  if (best) {
    const std::array<double, 2> straight = GapEdgeStraightness(inRegion, inColour, *best);
    bool crossed = best->to - best->from + 1 >= kTuning.gapCrossingMinWidth &&
                   GapCrossings(inRegion, inColour, *best) >= kTuning.gapMinCrossings;
    if (crossed) {
      cv::Mat frame;
      cv::warpAffine(reduced, frame, frameToImage, cv::Size(fw, fh), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
      crossed = DarkBand(frame, inRegion, inColour, *best);
    }
    if (std::max(straight[0], straight[1]) < kTuning.gapEdgeMinStraight || crossed) best.reset();
  }
  if (!best) {
    cv::Mat frame;
    cv::warpAffine(reduced, frame, frameToImage, cv::Size(fw, fh), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    best = FindSeam(frame, inRegion, FrameAreaOnScan(frameToImage, cv::Size(fw, fh), reduced.size()), minSidePx);
  }
  if (!best) return {region};

  // The band, one pixel wider on each side, back on the reduced copy.
  std::vector<cv::Point2f> band;
  const double a = best->from - 1.0, b = best->to + 2.0;
  const std::vector<cv::Point2f> frameCorners =
      best->alongColumns ? std::vector<cv::Point2f>{{float(a), -2.f}, {float(b), -2.f}, {float(b), float(fh + 2)}, {float(a), float(fh + 2)}}
                         : std::vector<cv::Point2f>{{-2.f, float(a)}, {float(fw + 2), float(a)}, {float(fw + 2), float(b)}, {-2.f, float(b)}};
  cv::transform(frameCorners, band, frameToImage);
  std::vector<cv::Point> polygon;
  for (const auto& q : band) polygon.emplace_back(int(std::lround(q.x)), int(std::lround(q.y)));
  cv::Mat cut = region.mask.clone();
  cv::fillConvexPoly(cut, polygon, cv::Scalar(0));
  // Where one print runs on past the other's end, its side's blur along the
  // bed reaches past the band, and that sliver would join it to the other.
  if (best->seam) {
    const int k = 2 * kTuning.seamSliverPx + 1;
    cv::morphologyEx(cut, cut, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
  }

  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(cut, labels, stats, centroids, 8);
  std::vector<Region> parts;
  for (int label = 1; label < count; ++label) {
    const double area = stats.at<int>(label, cv::CC_STAT_AREA);
    if (area < minAreaPx) continue;
    parts.push_back({labels == label, area, {}});
  }
  if (parts.size() < 2) return {region};
  if (best->seam) {
    // Each side of a seam must be a print of its own, filling its rectangle
    // as far as that lies past the bands along the scan's edges.
    for (const Region& part : parts) {
      const std::vector<cv::Point> partHull = RegionHull(part.mask);
      const cv::RotatedRect partBox = cv::minAreaRect(partHull);
      const double boxArea = double(partBox.size.width + 1) * double(partBox.size.height + 1) *
                             ShareBeyondBands(partBox, reduced.size(), strips);
      if (std::min(partBox.size.width, partBox.size.height) < minSidePx ||
          part.areaPx < kTuning.seamPartMinFill * boxArea)
        return {region};
    }
    // The seam's line on the reduced copy, for the sides that lie along it.
    const double at = best->from + 0.5;
    const std::vector<cv::Point2f> ends = best->alongColumns
                                              ? std::vector<cv::Point2f>{{float(at), 0.f}, {float(at), float(fh)}}
                                              : std::vector<cv::Point2f>{{0.f, float(at)}, {float(fw), float(at)}};
    std::vector<cv::Point2f> onCopy;
    cv::transform(ends, onCopy, frameToImage);
    const cv::Point2d from(onCopy[0].x + 0.5, onCopy[0].y + 0.5), to(onCopy[1].x + 0.5, onCopy[1].y + 0.5);
    for (Region& part : parts) {
      part.seams = region.seams;
      part.seams.push_back({from, (to - from) * (1.0 / std::max(1e-9, cv::norm(to - from)))});
    }
  } else {
    for (Region& part : parts) part.seams = region.seams;
  }
  std::vector<Region> result;
  for (Region& part : parts) {
    std::vector<Region> pieces = SplitAt(std::move(part), colourMask, reduced, minSidePx, minAreaPx, strips, depth + 1);
    result.insert(result.end(), pieces.begin(), pieces.end());
  }
  return result;
}

}  // namespace

std::vector<Region> SplitAtGaps(Region region, const cv::Mat& colourMask, const cv::Mat& reduced, double minSidePx,
                                double minAreaPx, const EdgeStrips& strips) {
  // A caption joined to a print leaves its rectangle part empty, and a
  // straight line in the picture could then pass for a seam.
  CutOffCaptions(region, colourMask);
  std::vector<Region> parts = SplitAt(std::move(region), colourMask, reduced, minSidePx, minAreaPx, strips, 0);
  for (Region& part : parts) CutOffCaptions(part, colourMask);
  return parts;
}

}  // namespace sheetsplit::internal
