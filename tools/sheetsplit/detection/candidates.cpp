// The regions that may be prints, and the rectangle each one stands for on the
// reduced copy.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit::internal {
namespace {

// Where a side lies, from where each line across the region ends (`ends`,
// larger is further out): the outermost place where a good share of the lines
// end together. A caption, a speck or a stretch of the page's shading hanging
// on to the print moves the ends of a few lines only; the print's straight
// edge holds many. Lines cut short by a dark picture on a dark lid end
// scattered, so they agree on no place further in.
double SidePosition(std::vector<double> ends) {
  std::sort(ends.begin(), ends.end());
  const size_t n = ends.size();
  std::vector<size_t> agreeing(n, 0);
  size_t best = 0;
  for (size_t i = 0, lo = 0, hi = 0; i < n; ++i) {
    while (ends[lo] < ends[i] - kTuning.sideAgreementPx) ++lo;
    while (hi < n && ends[hi] <= ends[i] + kTuning.sideAgreementPx) ++hi;
    agreeing[i] = hi - lo;
    best = std::max(best, agreeing[i]);
  }
  const double needed = std::max(kTuning.sideMinAgreement * double(n), kTuning.sideOfBestAgreement * double(best));
  for (size_t i = n; i-- > 0;)
    if (double(agreeing[i]) >= needed) return ends[i];
  return ends.back();
}

// The rectangle of the region in the frame of its minimum-area rectangle,
// each side placed by SidePosition, as four corners in continuous
// reduced-copy coordinates (pixel centres at +0.5).
std::optional<Quad> FittedRectangle(const cv::Mat& mask, const cv::RotatedRect& box) {
  cv::Point2f p[4];
  box.points(p);
  const cv::Point2f along = p[1] - p[0], across = p[3] - p[0];
  const double w = std::hypot(along.x, along.y), h = std::hypot(across.x, across.y);
  if (w < 1 || h < 1) return std::nullopt;
  const cv::Point2d u(along.x / w, along.y / w), v(across.x / h, across.y / h);
  // One pixel more all round, so that nothing of the region falls outside.
  const cv::Point2d origin = cv::Point2d(p[0].x, p[0].y) - u - v;
  const int fw = int(std::ceil(w)) + 3, fh = int(std::ceil(h)) + 3;
  const cv::Mat frameToImage = (cv::Mat_<double>(2, 3) << u.x, v.x, origin.x, u.y, v.y, origin.y);
  cv::Mat frame;
  cv::warpAffine(mask, frame, frameToImage, cv::Size(fw, fh), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);

  std::vector<double> tops, bottoms, lefts, rights;
  std::vector<int> first(size_t(fw), -1), last(size_t(fw), -1);
  for (int y = 0; y < fh; ++y) {
    const uint8_t* row = frame.ptr<uint8_t>(y);
    int left = -1, right = -1;
    for (int x = 0; x < fw; ++x) {
      if (!row[x]) continue;
      if (left < 0) left = x;
      right = x;
      if (first[size_t(x)] < 0) first[size_t(x)] = y;
      last[size_t(x)] = y;
    }
    if (left >= 0) lefts.push_back(-(left - 0.5)), rights.push_back(right + 0.5);
  }
  for (int x = 0; x < fw; ++x)
    if (first[size_t(x)] >= 0) tops.push_back(-(first[size_t(x)] - 0.5)), bottoms.push_back(last[size_t(x)] + 0.5);
  if (tops.empty() || lefts.empty()) return std::nullopt;
  const double left = -SidePosition(lefts), right = SidePosition(rights);
  const double top = -SidePosition(tops), bottom = SidePosition(bottoms);
  if (right - left < 1 || bottom - top < 1) return std::nullopt;
  auto toImage = [&](double x, double y) { return origin + u * x + v * y + cv::Point2d(0.5, 0.5); };
  return InClockwiseOrder({toImage(left, top), toImage(right, top), toImage(right, bottom), toImage(left, bottom)});
}

// The opening cuts the thin bridges by which a caption, a crease or the page's
// shaded margin hung on to a print; what it cuts off is no part of the print.
void KeepLargestPiece(cv::Mat& mask) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
  if (count <= 2) return;
  int largest = 1;
  for (int label = 2; label < count; ++label)
    if (stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) largest = label;
  mask.setTo(0, labels != largest);
}

// The region opened at its own scale, its largest piece kept: a speck of dust,
// a hair or a neighbour's thin border edge touching a print would otherwise
// push a whole side of its rectangle outwards. A square opens in separable
// passes; it trims only the corners' tips, which the rectangle fitted to the
// sides does not need.
void OpenAtOwnScale(cv::Mat& mask) {
  const cv::Rect extent = cv::boundingRect(mask);
  const int opening = std::clamp(std::min(extent.width, extent.height) / kTuning.regionOpeningDivisor, 3, 15) | 1;
  const cv::Rect around = (extent + cv::Size(2 * opening, 2 * opening)) - cv::Point(opening, opening);
  cv::Mat local = mask(around & cv::Rect(0, 0, mask.cols, mask.rows));
  cv::morphologyEx(local, local, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(opening, opening)));
  KeepLargestPiece(local);
}

// The rectangle a region's outline is fitted in: its least rectangle, but for
// a print the scan's edge cuts. That region has the scan's edge for one or two
// of its sides, and its least rectangle may lie square to the scan, far from
// the print's own angle; the angle comes instead from the region's other
// sides, the one that most of their length agrees on, when most does.
cv::RotatedRect OutlineBox(const std::vector<cv::Point>& hull, const cv::Mat& mask) {
  const cv::Size scan = mask.size();
  const cv::RotatedRect least = cv::minAreaRect(hull);
  const int near = kTuning.scanEdgeNearPx;
  const cv::Rect extent = cv::boundingRect(hull);
  auto onScanEdge = [&](const cv::Point& a, const cv::Point& b) {
    return (a.x <= near && b.x <= near) || (a.y <= near && b.y <= near) ||
           (a.x >= scan.width - 1 - near && b.x >= scan.width - 1 - near) ||
           (a.y >= scan.height - 1 - near && b.y >= scan.height - 1 - near);
  };
  // Along the end of a band taken away at the scan's edge: a long side square
  // to the scan at the region's own extreme (top, bottom, left, right), or -1.
  auto atExtreme = [&](const cv::Point& a, const cv::Point& b) {
    if (a.y == b.y && std::abs(b.x - a.x) >= kTuning.bandEdgeMinShare * extent.width) {
      if (a.y == extent.y) return 0;
      if (a.y == extent.y + extent.height - 1) return 1;
    }
    if (a.x == b.x && std::abs(b.y - a.y) >= kTuning.bandEdgeMinShare * extent.height) {
      if (a.x == extent.x) return 2;
      if (a.x == extent.x + extent.width - 1) return 3;
    }
    return -1;
  };
  std::array<bool, 4> extremes{};
  for (size_t i = 0; i < hull.size(); ++i)
    if (const int e = atExtreme(hull[i], hull[(i + 1) % hull.size()]); e >= 0) extremes[size_t(e)] = true;
  // A print lying level has such sides facing each other; a band cuts one
  // side, or two at a corner.
  const bool level = (extremes[0] && extremes[1]) || (extremes[2] && extremes[3]);
  constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
  struct Edge { double degrees, length; };
  auto apart = [](double x, double y) {
    const double d = std::abs(x - y);
    return std::min(d, 90.0 - d);
  };
  // The angle most of an outline's length agrees on, and whether the scan's
  // edge cuts the outline at all.
  struct Agreement { bool cut; double degrees, share; };
  auto agreement = [&](const std::vector<cv::Point>& outline) {
    std::vector<Edge> edges;
    bool cut = false;
    for (size_t i = 0; i < outline.size(); ++i) {
      const cv::Point a = outline[i], b = outline[(i + 1) % outline.size()];
      if (onScanEdge(a, b) || (!level && atExtreme(a, b) >= 0)) {
        cut = true;
        continue;
      }
      // Square sides agree: the angle is taken within a quarter turn.
      const double degrees = std::fmod(std::atan2(b.y - a.y, b.x - a.x) * kDegreesPerRadian + 405.0, 90.0) - 45.0;
      edges.push_back({degrees, std::hypot(b.x - a.x, b.y - a.y)});
    }
    double best = least.angle, bestLength = -1, total = 0;
    for (const Edge& e : edges) {
      total += e.length;
      double length = 0;
      for (const Edge& o : edges)
        if (apart(e.degrees, o.degrees) <= kTuning.cutSideAgreementDegrees) length += o.length;
      if (length > bestLength) best = e.degrees, bestLength = length;
    }
    return Agreement{cut && !edges.empty(), best, total > 0 ? bestLength / total : 0.0};
  };
  const Agreement ofHull = agreement(hull);
  if (!ofHull.cut) return least;
  double best = ofHull.degrees;
  // A light border the bed swallows in part leaves pieces of it jutting out
  // of the picture, and the hull's sides run from piece to piece at no angle
  // of the print's; the outline itself still runs along the picture's edges
  // and the pieces' own, all square to each other.
  if (ofHull.share < kTuning.cutSideMinShare) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    if (contours.empty()) return least;
    const auto largest = std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
      return cv::contourArea(a) < cv::contourArea(b);
    });
    std::vector<cv::Point> outline;
    cv::approxPolyDP(*largest, outline, kTuning.cutOutlineSimplifyPx, true);
    const Agreement ofOutline = agreement(outline);
    // A page's shaded margin or a crease carried out to the scan's edge makes
    // a ragged outline whose sides agree on nothing.
    if (!ofOutline.cut || ofOutline.share < kTuning.cutSideMinShare) return least;
    best = ofOutline.degrees;
  }
  const double r = best / kDegreesPerRadian, c = std::cos(r), s = std::sin(r);
  double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
  for (const cv::Point& p : hull) {
    const double u = p.x * c + p.y * s, v = -p.x * s + p.y * c;
    u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
  }
  const double um = 0.5 * (u0 + u1), vm = 0.5 * (v0 + v1);
  return cv::RotatedRect(cv::Point2f(float(um * c - vm * s), float(um * s + vm * c)),
                         cv::Size2f(float(u1 - u0), float(v1 - v0)), float(best));
}

// A caption written close under a border nearly as light as the bed: the
// reduced copy's blur closes the narrow paper between them, so no row is
// clear of ink. Its rows are still as narrow as the writing, about as wide
// from one to the next, and the print's own rows widen at once to nearly
// the print's width; a tilted print's corner widens row by row instead. The
// rows to cut, or 0.
int PressedCaptionRows(const std::vector<int>& inside, const std::vector<int>& inked, int start, double typical,
                       int minDepth, int maxDepth) {
  const int n = int(inside.size());
  int cut = start + minDepth;
  while (cut < std::min(n, start + maxDepth + 1) && inside[size_t(cut)] < kTuning.captionPrintWidenShare * typical)
    ++cut;
  if (cut >= std::min(n, start + maxDepth + 1)) return 0;
  if (inside[size_t(cut)] - inside[size_t(cut - kTuning.captionBlurLines)] < kTuning.captionPrintJumpShare * typical)
    return 0;
  // The caption's rows before the last, which the border's blurred edge widens.
  std::vector<int> spans(inside.begin() + start, inside.begin() + cut - 1);
  if (int(spans.size()) < kTuning.captionPressedMinLines) return 0;
  std::vector<int> sorted = spans;
  std::sort(sorted.begin(), sorted.end());
  if (sorted[sorted.size() / 2] > kTuning.captionPressedMaxSpan * typical) return 0;
  // Its lower half as wide row after row: writing, not a corner's slope.
  const auto lower = spans.begin() + std::ptrdiff_t(spans.size() / 2);
  const auto [narrowest, widest] = std::minmax_element(lower, spans.end());
  if (*widest - *narrowest > kTuning.captionPressedEvenShare * typical) return 0;
  // Strokes past the blur of the tallest ones' tips, not the solid edge of a
  // print touching this one.
  double ink = 0, span = 0;
  for (int r = start + kTuning.captionBlurLines; r < cut - 1; ++r) ink += inked[size_t(r)], span += inside[size_t(r)];
  if (ink > kTuning.captionPressedMaxFill * span) return 0;
  return cut;
}

// A caption's lines, seen from one side of the region's rectangle inwards:
// `region` and `ink` with row 0 outermost. The rows to cut away, from row 0,
// or 0 when no caption lies there. A caption is a few rows of sparse strokes
// narrower than the print, then at least one row with next to no ink (the
// paper between caption and print), then the print. A thickness shadow or
// the print's own edge fills its rows; a border's edge is one or two rows
// deep, and the grain of a border near the bed's colour inks a speck here and
// there; none of them is a caption.
int CaptionRows(const cv::Mat& region, const cv::Mat& ink, int shorterSide) {
  const int n = region.rows;
  std::vector<int> inside(size_t(n), 0), inked(size_t(n), 0);
  for (int r = 0; r < n; ++r) {
    inside[size_t(r)] = cv::countNonZero(region.row(r));
    inked[size_t(r)] = cv::countNonZero(ink.row(r));
  }
  const double typical = TypicalLineLength(inside);
  if (typical == 0) return 0;
  const int maxDepth = int(kTuning.captionMaxShare * shorterSide);
  const int minDepth = std::max(3, int(std::ceil(kTuning.captionMinShare * shorterSide)));
  const double gapInk = std::max(1.0, kTuning.captionGapMaxInk * typical);
  int start = 0;
  while (start < n && inked[size_t(start)] == 0) ++start;
  for (int gap = start + minDepth; gap < std::min(n, start + maxDepth + 1); ++gap) {
    if (inked[size_t(gap)] > gapInk || inked[size_t(gap - 1)] <= gapInk) continue;
    // The rows beyond the gap: sparse strokes, narrower than the print.
    double inkSum = 0;
    std::vector<int> spans;
    for (int r = start; r < gap; ++r) inkSum += inked[size_t(r)], spans.push_back(inside[size_t(r)]);
    std::nth_element(spans.begin(), spans.begin() + std::ptrdiff_t(spans.size() / 2), spans.end());
    const double inkShare = inkSum / (typical * (gap - start));
    if (inkShare < kTuning.captionMinInk || inkShare > kTuning.captionMaxInk) continue;
    if (spans[spans.size() / 2] > kTuning.captionMaxSpan * typical) continue;
    // The print inside: the first row past the gap that is mostly picture.
    int print = gap;
    while (print < n && inked[size_t(print)] < kTuning.gapSidesMinPhotograph * typical) ++print;
    if (print >= n) return 0;
    // Lines across the rows that do not reach the caption end where the
    // region does along the rest of the side: at a border's edge, or a line
    // or two past the print's colour, which the smoothing spreads. With no
    // border between, the cut goes to the print's colour itself, so that no
    // stroke of the caption lies inside the outline's side.
    std::vector<int> ends;
    for (int c = 0; c < region.cols; ++c) {
      int r = 0;
      while (r < n && !region.at<uint8_t>(r, c)) ++r;
      if (r >= gap && r <= print) ends.push_back(r);
    }
    int edge = gap;
    if (ends.size() >= 3) {
      std::nth_element(ends.begin(), ends.begin() + std::ptrdiff_t(ends.size() / 2), ends.end());
      edge = std::max(gap, ends[ends.size() / 2]);
    }
    return print - edge <= kTuning.captionBlurLines ? std::max(gap, print - 1) : edge;
  }
  return PressedCaptionRows(inside, inked, start, typical, minDepth, maxDepth);
}

}  // namespace

void CutOffCaptions(Region& region, const cv::Mat& colourMask) {
  // The caption is looked for along the sides of the print's own rectangle,
  // not one widened by a thin line the outline will drop.
  cv::Mat opened = region.mask.clone();
  OpenAtOwnScale(opened);
  const std::vector<cv::Point> hull = RegionHull(opened);
  if (hull.size() < 3) return;
  cv::Point2f p[4];
  cv::minAreaRect(hull).points(p);
  const cv::Point2f along = p[1] - p[0], across = p[3] - p[0];
  const double w = std::hypot(along.x, along.y), h = std::hypot(across.x, across.y);
  const int fw = int(std::lround(w)), fh = int(std::lround(h));
  if (fw < 8 || fh < 8) return;
  const cv::Mat frameToImage =
      (cv::Mat_<double>(2, 3) << along.x / w, across.x / h, p[0].x, along.y / w, across.y / h, p[0].y);
  cv::Mat inRegion, inColour;
  cv::warpAffine(region.mask, inRegion, frameToImage, cv::Size(fw, fh), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);
  cv::warpAffine(colourMask, inColour, frameToImage, cv::Size(fw, fh), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);
  inColour &= inRegion;
  const int shorter = std::min(fw, fh);
  // Each side in turn, as rows from the outermost inwards: top, bottom, left, right.
  std::vector<std::vector<cv::Point2f>> cuts;
  const cv::Mat regionAcross = inRegion.t(), colourAcross = inColour.t();
  for (int side = 0; side < 4; ++side) {
    cv::Mat r = side < 2 ? inRegion : regionAcross, c = side < 2 ? inColour : colourAcross;
    if (side % 2 == 1) {
      cv::Mat flippedRegion, flippedColour;
      cv::flip(r, flippedRegion, 0), cv::flip(c, flippedColour, 0);
      r = flippedRegion, c = flippedColour;
    }
    const int rows = CaptionRows(r, c, shorter);
    if (rows == 0) continue;
    // The rows cut, as a band of the frame reaching past its ends.
    const float at = float(rows) - 0.5f, wide = float(std::max(fw, fh) + 3);
    float x0 = -3.f, y0 = -3.f, x1 = wide, y1 = wide;
    if (side == 0) y1 = at;
    if (side == 1) y0 = float(fh - 1) - at, y1 = float(fh) + 3;
    if (side == 2) x1 = at;
    if (side == 3) x0 = float(fw - 1) - at, x1 = float(fw) + 3;
    cuts.push_back({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
  }
  if (cuts.empty()) return;
  for (const std::vector<cv::Point2f>& cut : cuts) {
    std::vector<cv::Point2f> onCopy;
    cv::transform(cut, onCopy, frameToImage);
    std::vector<cv::Point> polygon;
    for (const auto& q : onCopy) polygon.emplace_back(int(std::lround(q.x)), int(std::lround(q.y)));
    cv::fillConvexPoly(region.mask, polygon, cv::Scalar(0));
  }
  KeepLargestPiece(region.mask);
  region.areaPx = cv::countNonZero(region.mask);
}

int TypicalLineLength(const std::vector<int>& lengths) {
  std::vector<int> some;
  for (int v : lengths)
    if (v > 0) some.push_back(v);
  if (some.empty()) return 0;
  std::nth_element(some.begin(), some.begin() + std::ptrdiff_t(some.size() / 2), some.end());
  return some[some.size() / 2];
}

std::vector<Region> LargeRegions(const cv::Mat& solid, double minAreaPx) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(solid, labels, stats, centroids, 8);
  std::vector<Region> regions;
  for (int label = 1; label < count; ++label) {
    const double area = stats.at<int>(label, cv::CC_STAT_AREA);
    if (area >= minAreaPx) regions.push_back({labels == label, area, {}});
  }
  return regions;
}

std::vector<cv::Point> RegionHull(const cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> contours;
  const cv::Rect box = cv::boundingRect(mask);
  if (box.empty()) return {};
  cv::findContours(mask(box).clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, box.tl());
  std::vector<cv::Point> all;
  for (const auto& c : contours) all.insert(all.end(), c.begin(), c.end());
  std::vector<cv::Point> hull;
  if (!all.empty()) cv::convexHull(all, hull);
  return hull;
}

std::optional<Quad> PrintOutline(Region& region, double minSidePx) {
  OpenAtOwnScale(region.mask);
  region.areaPx = cv::countNonZero(region.mask);
  const std::vector<cv::Point> hull = RegionHull(region.mask);
  if (hull.size() < 3) return std::nullopt;
  const std::optional<Quad> quad = FittedRectangle(region.mask, OutlineBox(hull, region.mask));
  if (!quad) return std::nullopt;
  const double w = cv::norm((*quad)[1] - (*quad)[0]), h = cv::norm((*quad)[2] - (*quad)[1]);
  // A photograph is one solid, roughly rectangular region; captions, hairs
  // and strips are thin or sparse.
  if (std::min(w, h) < minSidePx || std::max(w, h) > kTuning.maxAspect * std::min(w, h) ||
      region.areaPx < kTuning.minSolidity * w * h)
    return std::nullopt;
  return quad;
}

namespace {

// Where a part that is no print by itself lies against a side of a print's
// rectangle `quad`: the side, and how far beyond it the part's lines across
// end, in reduced-copy pixels; nothing when the part is not one stretch of
// that print. The stretch lies beyond the one side, along most of it,
// not far from it, and ends in a straight edge parallel to it: the print's
// own edge. A caption's strokes, a crease or a neighbour's corner end along
// no such line.
std::optional<std::pair<size_t, double>> StretchBeyondSide(const cv::Mat& part, const Quad& quad) {
  std::vector<cv::Point> pixels;
  cv::findNonZero(part, pixels);
  if (pixels.empty()) return std::nullopt;
  for (size_t k = 0; k < 4; ++k) {
    const cv::Point2d a = quad[k], b = quad[(k + 1) % 4];
    const double length = cv::norm(b - a), across = cv::norm(quad[(k + 2) % 4] - b);
    if (length < 1 || across < 1) continue;
    const cv::Point2d along = (b - a) * (1.0 / length);
    // Clockwise on screen, the outward normal is the side's direction turned
    // a quarter anticlockwise.
    const cv::Point2d outward(along.y, -along.x);
    std::vector<double> ends(size_t(std::ceil(length)) + 1, -1e9);
    size_t beyond = 0, within = 0;
    double nearest = 1e9;
    for (const cv::Point& q : pixels) {
      const cv::Point2d p = cv::Point2d(q.x + 0.5, q.y + 0.5) - a;
      const double out = p.dot(outward), at = p.dot(along);
      if (out > -kTuning.stretchSideSlackPx) ++beyond;
      if (at < -kTuning.stretchSideSlackPx || at > length + kTuning.stretchSideSlackPx) continue;
      ++within;
      nearest = std::min(nearest, out);
      double& end = ends[size_t(std::clamp(at, 0.0, length))];
      end = std::max(end, out + 0.5);
    }
    if (beyond < kTuning.stretchMinShareBeyond * double(pixels.size()) ||
        within < kTuning.stretchMinShareBeyond * double(pixels.size()))
      continue;
    std::vector<double> reached;
    for (double e : ends)
      if (e > -1e8) reached.push_back(e);
    if (reached.size() < kTuning.stretchMinSpan * length) continue;
    if (nearest > kTuning.stretchMaxGapShare * across) continue;
    std::sort(reached.begin(), reached.end());
    const double edge = reached[reached.size() / 2];
    if (edge > kTuning.stretchMaxDepthShare * across) continue;
    const auto agreeing = std::count_if(reached.begin(), reached.end(), [&](double e) {
      return std::abs(e - edge) <= kTuning.stretchEdgeAgreementPx;
    });
    if (double(agreeing) < kTuning.stretchMinStraight * double(reached.size())) continue;
    return std::make_pair(k, edge);
  }
  return std::nullopt;
}

}  // namespace

void JoinFallenStretches(std::vector<Region>& regions, double minSidePx) {
  std::vector<std::optional<Quad>> outlines;
  for (const Region& region : regions) {
    Region copy{region.mask.clone(), region.areaPx, region.seams};
    outlines.push_back(PrintOutline(copy, minSidePx));
  }
  std::vector<bool> joined(regions.size(), false);
  for (size_t f = 0; f < regions.size(); ++f) {
    if (outlines[f]) continue;
    for (size_t h = 0; h < regions.size(); ++h) {
      if (!outlines[h] || joined[h]) continue;
      const std::optional<std::pair<size_t, double>> stretch = StretchBeyondSide(regions[f].mask, *outlines[h]);
      if (!stretch) continue;
      // The paper-coloured band between them belongs to the print as well:
      // the side moves out to the stretch's edge over the side's whole length.
      const Quad& q = *outlines[h];
      const size_t k = stretch->first;
      const cv::Point2d a = q[k], b = q[(k + 1) % 4];
      const cv::Point2d along = (b - a) * (1.0 / cv::norm(b - a)), outward(along.y, -along.x);
      const cv::Point2d out = outward * (stretch->second - 0.5);
      std::vector<cv::Point> band;
      for (const cv::Point2d& p : {a - outward, b - outward, b + out, a + out})
        band.emplace_back(int(std::lround(p.x - 0.5)), int(std::lround(p.y - 0.5)));
      regions[h].mask |= regions[f].mask;
      cv::fillConvexPoly(regions[h].mask, band, cv::Scalar(255));
      regions[h].areaPx = cv::countNonZero(regions[h].mask);
      joined[h] = true;
      regions[f].areaPx = 0;
      break;
    }
  }
  regions.erase(std::remove_if(regions.begin(), regions.end(), [](const Region& r) { return r.areaPx == 0; }),
                regions.end());
}

}  // namespace sheetsplit::internal
