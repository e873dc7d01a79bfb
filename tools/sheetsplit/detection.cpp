// The host's detection: photographs are found as solid regions on a reduced
// copy of the sheet, and each side of each outline is then fitted again to the
// strongest edge nearby at full resolution.
#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/sheet_model.h"

namespace sheetsplit {
namespace {

using internal::SheetModel;

// Below this distance from the sheet's colour (8-bit BGR units) a pixel is
// sheet however clean the paper: scanners shade paper by a few levels next to
// a print's edge.
constexpr double kMinContrast = 8.0;

// Panoramic prints run to about 1:3; captions and strips are longer and thinner.
constexpr double kMaxAspect = 4.0;

struct Region {
  cv::Mat mask;   // CV_8U over the whole reduced copy
  double areaPx;  // on the reduced copy
};

cv::Mat Kernel(int size) { return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size)); }

// Edges stronger than the sheet's own texture: the faint shadow along a
// white-bordered print's edge shows here while its colour hardly differs from
// the paper's.
cv::Mat EdgeMask(const cv::Mat& smooth, const SheetModel& model) {
  cv::Mat grey, gx, gy, magnitude;
  cv::cvtColor(smooth, grey, cv::COLOR_BGR2GRAY);
  cv::Sobel(grey, gx, CV_32F, 1, 0);
  cv::Sobel(grey, gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, magnitude);
  std::vector<float> onSheet;
  for (int y = 0; y < magnitude.rows; ++y) {
    const float* m = magnitude.ptr<float>(y);
    const uint8_t* s = model.sheetPixels.ptr<uint8_t>(y);
    for (int x = 0; x < magnitude.cols; ++x)
      if (s[x]) onSheet.push_back(m[x]);
  }
  float typical = 4.0f;
  if (!onSheet.empty()) {
    auto middle = onSheet.begin() + std::ptrdiff_t(onSheet.size() / 2);
    std::nth_element(onSheet.begin(), middle, onSheet.end());
    typical = std::max(*middle, 2.0f);
  }
  return magnitude > 5.0f * typical;
}

// A lid shadow or the scanner bed beyond the paper shows as rows or columns
// along an edge of the scan that are foreground from end to end. Photographs
// running off the edge leave the gaps between them in such a line, so a line
// is shadow only when it is nearly all foreground with no real gap in it. The
// paper in a gap darkens towards the scan's edge as a shadow does, so a gap is
// also a stretch much nearer the sheet's colour than the line as a whole: a
// shadow darkens evenly along its length.
bool IsShadowLine(const cv::Mat& line, const cv::Mat& distance) {
  const int length = int(line.total());
  if (cv::countNonZero(line) < 0.97 * length) return false;
  const cv::Mat flat = line.isContinuous() ? line.reshape(1, 1) : line.clone().reshape(1, 1);
  const cv::Mat far = distance.isContinuous() ? distance.reshape(1, 1) : distance.clone().reshape(1, 1);
  std::vector<float> sorted(far.begin<float>(), far.end<float>());
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
  const float nearSheet = 0.4f * sorted[sorted.size() / 2];
  int run = 0, nearRun = 0;
  const int allowedGap = std::max(2, length / 200);
  for (int i = 0; i < length; ++i) {
    run = flat.at<uint8_t>(0, i) ? 0 : run + 1;
    nearRun = far.at<float>(0, i) < nearSheet ? nearRun + 1 : 0;
    if (run > allowedGap || nearRun > 2 * allowedGap) return false;
  }
  return true;
}

// Lines taken away along each edge of the scan: top, bottom, left, right.
using EdgeStrips = std::array<int, 4>;

EdgeStrips RemoveEdgeStrips(cv::Mat& mask, const cv::Mat& distance) {
  auto strip = [&](bool rows, bool fromStart) {
    const int count = rows ? mask.rows : mask.cols;
    int i = 0;
    for (; i < count / 8; ++i) {
      const int at = fromStart ? i : count - 1 - i;
      cv::Mat line = rows ? mask.row(at) : mask.col(at);
      if (!IsShadowLine(line, rows ? distance.row(at) : distance.col(at))) break;
      line.setTo(0);
    }
    return i;
  };
  EdgeStrips removed{};
  removed[0] = strip(true, true);
  removed[1] = strip(true, false);
  removed[2] = strip(false, true);
  removed[3] = strip(false, false);
  return removed;
}

void FillHoles(cv::Mat& mask);

// Everything that is not sheet, as solid regions: colour far from the sheet's,
// or edges, closed, with holes filled, thin bits and specks opened away.
cv::Mat ForegroundMask(const cv::Mat& smooth, const SheetModel& model, const DetectionOptions& options,
                       cv::Mat* colourMask, EdgeStrips* strips) {
  cv::Mat distance = internal::DistanceFromSheet(smooth, model.surface);
  distance.setTo(0, internal::ClippedWhite(smooth, model.global));
  *colourMask = distance > std::max(kMinContrast, options.contrastSigmas * model.residualSpread);
  cv::Mat clean;
  cv::morphologyEx(*colourMask, clean, cv::MORPH_OPEN, Kernel(3));
  cv::Mat mask = clean | EdgeMask(smooth, model);
  *strips = RemoveEdgeStrips(mask, distance);
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, Kernel(3));
  FillHoles(mask);
  const int shortSide = std::min(smooth.cols, smooth.rows);
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN, Kernel(std::clamp(shortSide / 150, 3, 9) | 1));
  return mask;
}

void FillHoles(cv::Mat& mask) {
  cv::Mat padded;
  cv::copyMakeBorder(mask, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::floodFill(padded, cv::Point(0, 0), cv::Scalar(255));
  cv::Mat holes = ~padded(cv::Rect(1, 1, mask.cols, mask.rows));
  mask |= holes;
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

// The region's rectangle as four corners, clockwise on screen, in continuous
// reduced-copy coordinates: the contour runs through pixel centres, so the
// rectangle grows by half a pixel on every side.
Quad RectangleCorners(const cv::RotatedRect& box) {
  cv::RotatedRect grown(box.center + cv::Point2f(0.5f, 0.5f), cv::Size2f(box.size.width + 1, box.size.height + 1),
                        box.angle);
  cv::Point2f p[4];
  grown.points(p);
  Quad quad;
  for (int i = 0; i < 4; ++i) quad[size_t(i)] = cv::Point2d(p[i].x, p[i].y);
  const cv::Point2d centre(grown.center.x, grown.center.y);
  // Increasing atan2 with y downwards runs clockwise on screen.
  std::sort(quad.begin(), quad.end(), [&](const cv::Point2d& a, const cv::Point2d& b) {
    return std::atan2(a.y - centre.y, a.x - centre.x) < std::atan2(b.y - centre.y, b.x - centre.x);
  });
  size_t first = 0;
  for (size_t i = 1; i < 4; ++i)
    if (quad[i].x + quad[i].y < quad[first].x + quad[first].y) first = i;
  std::rotate(quad.begin(), quad.begin() + std::ptrdiff_t(first), quad.end());
  return quad;
}

// Two prints laid close together merge into one region on the reduced copy.
// Across the region's rectangle, a band of lines that are almost all sheet
// colour, with photograph on both sides, is the gap between them: the region
// is cut there.
std::vector<Region> SplitAtGaps(Region region, const cv::Mat& colourMask, double minSidePx, double minAreaPx,
                                int depth) {
  const std::vector<cv::Point> hull = RegionHull(region.mask);
  if (depth >= 4 || hull.size() < 3) return {region};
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

  struct Cut { bool alongColumns; int from, to; double fraction; };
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
    std::vector<int> lengths;
    for (int v : inside)
      if (v > 0) lengths.push_back(v);
    if (lengths.empty()) continue;
    std::nth_element(lengths.begin(), lengths.begin() + std::ptrdiff_t(lengths.size() / 2), lengths.end());
    const int typical = lengths[lengths.size() / 2];
    std::vector<double> fraction(size_t(n), 1.0);
    for (int i = 0; i < n; ++i)
      if (inside[size_t(i)] > 0) fraction[size_t(i)] = double(colour[size_t(i)]) / std::max(inside[size_t(i)], typical);
    const int lo = std::max(int(minSidePx), int(0.1 * n)), hi = std::min(n - int(minSidePx), int(0.9 * n));
    for (int i = lo; i < hi; ++i) {
      if (fraction[size_t(i)] >= 0.15 || (best && fraction[size_t(i)] >= best->fraction)) continue;
      const double before = *std::max_element(fraction.begin(), fraction.begin() + i);
      const double after = *std::max_element(fraction.begin() + i + 1, fraction.end());
      if (before < 0.6 || after < 0.6) continue;
      int from = i, to = i;
      while (from > 0 && fraction[size_t(from - 1)] < 0.3) --from;
      while (to + 1 < n && fraction[size_t(to + 1)] < 0.3) ++to;
      best = Cut{columns, from, to, fraction[size_t(i)]};
    }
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

  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(cut, labels, stats, centroids, 8);
  std::vector<Region> parts;
  for (int label = 1; label < count; ++label) {
    const double area = stats.at<int>(label, cv::CC_STAT_AREA);
    if (area < minAreaPx) continue;
    parts.push_back({labels == label, area});
  }
  if (parts.size() < 2) return {region};
  std::vector<Region> result;
  for (Region& part : parts) {
    std::vector<Region> pieces = SplitAtGaps(std::move(part), colourMask, minSidePx, minAreaPx, depth + 1);
    result.insert(result.end(), pieces.begin(), pieces.end());
  }
  return result;
}

// ---- Refinement at full resolution

// Bilinear sample in 8-bit units at a continuous point (pixel centres at +0.5).
cv::Vec3d Sample(const cv::Mat& image, double x, double y) {
  const double fx = std::clamp(x - 0.5, 0.0, double(image.cols - 1));
  const double fy = std::clamp(y - 0.5, 0.0, double(image.rows - 1));
  const int x0 = std::min(int(fx), image.cols - 1), y0 = std::min(int(fy), image.rows - 1);
  const int x1 = std::min(x0 + 1, image.cols - 1), y1 = std::min(y0 + 1, image.rows - 1);
  const double ax = fx - x0, ay = fy - y0;
  const double unit = image.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
  auto at = [&](int xx, int yy) -> cv::Vec3d {
    if (image.depth() == CV_16U) {
      if (image.channels() == 1) return cv::Vec3d::all(image.at<uint16_t>(yy, xx));
      const cv::Vec3w v = image.at<cv::Vec3w>(yy, xx);
      return {double(v[0]), double(v[1]), double(v[2])};
    }
    if (image.channels() == 1) return cv::Vec3d::all(image.at<uint8_t>(yy, xx));
    const cv::Vec3b v = image.at<cv::Vec3b>(yy, xx);
    return {double(v[0]), double(v[1]), double(v[2])};
  };
  const cv::Vec3d top = at(x0, y0) * (1 - ax) + at(x1, y0) * ax;
  const cv::Vec3d bottom = at(x0, y1) * (1 - ax) + at(x1, y1) * ax;
  return (top * (1 - ay) + bottom * ay) * unit;
}

struct Line {
  cv::Point2d point, direction;  // direction of unit length
};

std::optional<cv::Point2d> Intersect(const Line& a, const Line& b) {
  const double det = a.direction.x * b.direction.y - a.direction.y * b.direction.x;
  if (std::abs(det) < 1e-6) return std::nullopt;
  const cv::Point2d d = b.point - a.point;
  const double t = (d.x * b.direction.y - d.y * b.direction.x) / det;
  return a.point + t * a.direction;
}

// Total least squares, twice trimmed of points far off the line.
std::optional<Line> FitLine(std::vector<cv::Point2d> points, size_t minimum) {
  Line line;
  for (int pass = 0; pass < 3; ++pass) {
    if (points.size() < minimum) return std::nullopt;
    cv::Point2d mean(0, 0);
    for (const auto& p : points) mean += p;
    mean *= 1.0 / double(points.size());
    double sxx = 0, sxy = 0, syy = 0;
    for (const auto& p : points) {
      const cv::Point2d d = p - mean;
      sxx += d.x * d.x, sxy += d.x * d.y, syy += d.y * d.y;
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    line = {mean, {std::cos(angle), std::sin(angle)}};
    std::vector<double> residuals;
    for (const auto& p : points) {
      const cv::Point2d d = p - mean;
      residuals.push_back(std::abs(d.x * line.direction.y - d.y * line.direction.x));
    }
    std::vector<double> sorted = residuals;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double limit = std::max(0.75, 3.0 * 1.4826 * sorted[sorted.size() / 2]);
    std::vector<cv::Point2d> kept;
    for (size_t i = 0; i < points.size(); ++i)
      if (residuals[i] <= limit) kept.push_back(points[i]);
    if (kept.size() == points.size()) break;
    points = std::move(kept);
  }
  return line;
}

class Refiner {
 public:
  Refiner(const cv::Mat& image, const SheetModel& model, double scaleX, double scaleY, double reachPx,
          const EdgeStrips& strips)
      : image_(image), model_(model), sx_(scaleX), sy_(scaleY), reach_(reachPx), strips_(strips) {}

  Quad Refine(const Quad& coarse) const {
    std::array<Line, 4> lines;
    for (size_t k = 0; k < 4; ++k) {
      const cv::Point2d a = coarse[k], b = coarse[(k + 1) % 4];
      const cv::Point2d d = (b - a) * (1.0 / std::max(1e-9, cv::norm(b - a)));
      const Line coarseLine{a, d};
      if (const std::optional<Line> border = ScanBorder(a, b)) lines[k] = *border;
      else {
        // A side the reduced copy placed badly is looked for again further out.
        std::optional<Line> fitted = FitSide(a, b, reach_);
        if (!fitted) fitted = FitSide(a, b, 2.5 * reach_);
        lines[k] = fitted.value_or(coarseLine);
      }
    }
    Quad refined;
    const double allowed = 5.0 * reach_ + 3.0;
    for (size_t k = 0; k < 4; ++k) {
      const std::optional<cv::Point2d> corner = Intersect(lines[(k + 3) % 4], lines[k]);
      if (!corner || cv::norm(*corner - coarse[k]) > allowed) return coarse;
      refined[k] = *corner;
    }
    return refined;
  }

 private:
  // A side that lies along the scan's own edge belongs to a print running off
  // the scan: there is no edge to find, and the side is the scan's edge. A
  // scanner's dark edge line taken away as a strip leaves the side that much
  // further in, and the opening rounds it by a pixel more.
  std::optional<Line> ScanBorder(const cv::Point2d& a, const cv::Point2d& b) const {
    const double w = image_.cols, h = image_.rows;
    auto near = [&](int strip, double scale) { return (2.5 + strip) / scale; };
    if (a.x <= near(strips_[2], sx_) && b.x <= near(strips_[2], sx_)) return Line{{0, 0}, {0, 1}};
    if (a.x >= w - near(strips_[3], sx_) && b.x >= w - near(strips_[3], sx_)) return Line{{w, 0}, {0, 1}};
    if (a.y <= near(strips_[0], sy_) && b.y <= near(strips_[0], sy_)) return Line{{0, 0}, {1, 0}};
    if (a.y >= h - near(strips_[1], sy_) && b.y >= h - near(strips_[1], sy_)) return Line{{0, h}, {1, 0}};
    return std::nullopt;
  }

  cv::Vec3d SheetAt(const cv::Point2d& p) const {
    const int x = std::clamp(int(p.x * sx_), 0, model_.surface.cols - 1);
    const int y = std::clamp(int(p.y * sy_), 0, model_.surface.rows - 1);
    const cv::Vec3f s = model_.surface.at<cv::Vec3f>(y, x);
    return {s[0], s[1], s[2]};
  }

  // Along the outward normal at points spread over the side, the outermost
  // place where the distance from the sheet's colour drops clearly: the print's
  // own edge, not the stronger edge of the picture inside a white border.
  // Profiles are sampled every half pixel, averaged over three taps along the
  // side, and the drop is taken over one pixel.
  std::optional<Line> FitSide(const cv::Point2d& a, const cv::Point2d& b, double reach) const {
    const double length = cv::norm(b - a);
    if (length < 4) return std::nullopt;
    const cv::Point2d along = (b - a) * (1.0 / length);
    const cv::Point2d outward(along.y, -along.x);
    const int samples = std::clamp(int(length / 8), 8, 64);
    const int steps = int(std::ceil(reach * 2));
    const int n = 2 * steps + 1;
    std::vector<std::vector<double>> drops(size_t(samples), std::vector<double>(size_t(n), 0.0));
    std::vector<std::vector<double>> profiles(size_t(samples), std::vector<double>(size_t(n), 0.0));
    std::vector<cv::Point2d> bases(static_cast<size_t>(samples));
    std::vector<double> outerDrops;
    std::vector<double> profile(static_cast<size_t>(n));
    for (int s = 0; s < samples; ++s) {
      const double t = 0.1 + 0.8 * (s + 0.5) / samples;
      const cv::Point2d base = a + (b - a) * t;
      bases[size_t(s)] = base;
      const cv::Vec3d sheet = SheetAt(base + outward * (reach + 2));
      for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int tap = -1; tap <= 1; ++tap) {
          const cv::Point2d p = base + outward * (0.5 * (i - steps)) + along * double(tap);
          sum += cv::norm(Sample(image_, p.x, p.y) - sheet);
        }
        profile[size_t(i)] = sum / 3;
      }
      for (int i = 1; i + 1 < n; ++i) drops[size_t(s)][size_t(i)] = profile[size_t(i - 1)] - profile[size_t(i + 1)];
      profiles[size_t(s)] = profile;
      for (int i = n - n / 4; i + 1 < n; ++i) outerDrops.push_back(std::abs(drops[size_t(s)][size_t(i)]));
    }
    double noise = 1.0;
    if (!outerDrops.empty()) {
      std::nth_element(outerDrops.begin(), outerDrops.begin() + std::ptrdiff_t(outerDrops.size() / 2), outerDrops.end());
      noise = std::max(1.0, outerDrops[outerDrops.size() / 2]);
    }

    // Beyond a place where the profile comes back to the sheet and then rises
    // again lies something else, another print across a narrow gap, and no
    // drop there belongs to this side.
    const double sheetLevel = std::max(kMinContrast, 3.0 * model_.residualSpread);
    struct Candidate { cv::Point2d point; int sample; };
    std::vector<Candidate> candidates;
    for (int s = 0; s < samples; ++s) {
      const std::vector<double>& drop = drops[size_t(s)];
      const std::vector<double>& profile = profiles[size_t(s)];
      const double strongest = *std::max_element(drop.begin(), drop.end());
      const double needed = std::max({5.0, 4.0 * noise, 0.2 * strongest});
      // A thin rise and fall is the shadow along a white border's own edge; a
      // rise that stays up is something else.
      auto staysUp = [&](int from) {
        for (int j = from; j < std::min(n, from + 6); ++j)
          if (profile[size_t(j)] <= sheetLevel) return false;
        return true;
      };
      int limit = n - 1;
      for (int i = steps + 1; i + 1 < n; ++i)
        if (drop[size_t(i)] <= -needed && profile[size_t(i - 1)] <= sheetLevel && staysUp(i + 1)) {
          limit = i;
          break;
        }
      for (int i = 1; i < limit && i + 1 < n; ++i) {
        if (drop[size_t(i)] < needed || drop[size_t(i)] < drop[size_t(i - 1)] || drop[size_t(i)] < drop[size_t(i + 1)])
          continue;
        double offset = 0;
        const double l = drop[size_t(i - 1)], c = drop[size_t(i)], r = drop[size_t(i + 1)];
        const double denominator = l - 2 * c + r;
        if (denominator < 0) offset = std::clamp(0.5 * (l - r) / denominator, -0.5, 0.5);
        candidates.push_back({bases[size_t(s)] + outward * (0.5 * ((i - steps) + offset)), s});
      }
    }
    const size_t minimum = std::max<size_t>(6, size_t(samples * 0.3));
    if (candidates.size() < minimum) return std::nullopt;

    // Per sample, the outermost candidate: the print's own edge, not the
    // stronger edge of the picture inside a white border.
    std::vector<cv::Point2d> edges;
    for (size_t i = 0; i < candidates.size(); ++i)
      if (i + 1 == candidates.size() || candidates[i + 1].sample != candidates[i].sample)
        edges.push_back(candidates[i].point);
    return FitLine(edges, minimum);
  }

  const cv::Mat& image_;
  const SheetModel& model_;
  double sx_, sy_, reach_;
  EdgeStrips strips_;
};

double QuadArea(const Quad& q) {
  double area = 0;
  for (size_t k = 0; k < 4; ++k) area += q[k].x * q[(k + 1) % 4].y - q[(k + 1) % 4].x * q[k].y;
  return std::abs(area) / 2;
}

cv::Point2d QuadCentre(const Quad& q) { return (q[0] + q[1] + q[2] + q[3]) * 0.25; }

// Rows from top to bottom, left to right within a row, as a person reads a sheet.
void SortInReadingOrder(std::vector<Quad>& photos) {
  std::sort(photos.begin(), photos.end(), [](const Quad& a, const Quad& b) { return QuadCentre(a).y < QuadCentre(b).y; });
  std::vector<Quad> ordered;
  size_t start = 0;
  while (start < photos.size()) {
    double top = 1e300, bottom = -1e300;
    for (const auto& p : photos[start]) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    size_t end = start + 1;
    while (end < photos.size() && QuadCentre(photos[end]).y < 0.5 * (top + bottom) + 0.25 * (bottom - top)) ++end;
    std::sort(photos.begin() + std::ptrdiff_t(start), photos.begin() + std::ptrdiff_t(end),
              [](const Quad& a, const Quad& b) { return QuadCentre(a).x < QuadCentre(b).x; });
    start = end;
  }
}

}  // namespace

Detection DetectPhotos(const cv::Mat& image, bool largestOnly, const DetectionOptions& options,
                       const ReducedCopy* /*reduced*/) {
  Detection result;
  if (image.empty()) return result;
  const cv::Mat reduced = internal::ReducedBgr8(image, std::max(64, options.workingSidePx));
  cv::Mat smooth;
  cv::GaussianBlur(reduced, smooth, cv::Size(3, 3), 0);
  const double sx = double(smooth.cols) / image.cols, sy = double(smooth.rows) / image.rows;
  // Twice: the second time the sheet's colour is fitted away from everything
  // the first pass took for photograph, so that a white border close to the
  // paper's colour does not pull the paper's estimate towards it.
  SheetModel model = internal::BuildSheetModel(smooth);
  cv::Mat colourMask, mask;
  EdgeStrips strips{};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      cv::Mat exclude;
      cv::dilate(mask, exclude, Kernel(5));
      const cv::Vec3d colour = model.global.bgr;
      model = internal::BuildSheetModel(smooth, exclude, &colour);
    }
    mask = ForegroundMask(smooth, model, options, &colourMask, &strips);
  }
  result.sheet = model.global;
  const int shortSide = std::min(smooth.cols, smooth.rows);
  const double minSidePx = options.minSideFraction * shortSide;
  const double minAreaPx = options.minAreaFraction * smooth.total();
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
  std::vector<Region> regions;
  // Gaps between prints laid close together are looked for unsmoothed: a gap of
  // two pixels on the reduced copy does not survive the smoothing.
  cv::Mat gapDistance = internal::DistanceFromSheet(reduced, model.surface);
  gapDistance.setTo(0, internal::ClippedWhite(reduced, model.global));
  const cv::Mat sharpMask = gapDistance > std::max(kMinContrast, options.contrastSigmas * model.residualSpread);
  for (int label = 1; label < count; ++label) {
    const double area = stats.at<int>(label, cv::CC_STAT_AREA);
    if (area < minAreaPx) continue;
    for (Region& part : SplitAtGaps({labels == label, area}, sharpMask, minSidePx, minAreaPx, 0))
      regions.push_back(std::move(part));
  }

  const Refiner refiner(image, model, sx, sy, options.refineReachPx / std::min(sx, sy), strips);
  for (Region& region : regions) {
    // Opened at its own scale: a speck of dust or a hair touching a print would
    // otherwise push a whole side of its rectangle outwards.
    const cv::Rect extent = cv::boundingRect(region.mask);
    const int opening = std::clamp(std::min(extent.width, extent.height) / 25, 3, 15) | 1;
    const cv::Rect around = (extent + cv::Size(2 * opening, 2 * opening)) - cv::Point(opening, opening);
    cv::Mat local = region.mask(around & cv::Rect(0, 0, region.mask.cols, region.mask.rows));
    // A square opens in separable passes; it trims only the corners' tips,
    // which the rectangle fitted to the sides does not need.
    cv::morphologyEx(local, local, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(opening, opening)));
    const std::vector<cv::Point> hull = RegionHull(region.mask);
    if (hull.size() < 3) continue;
    const cv::RotatedRect box = cv::minAreaRect(hull);
    const double w = box.size.width + 1, h = box.size.height + 1;
    // A photograph is one solid, roughly rectangular region; captions, hairs
    // and strips are thin or sparse.
    if (std::min(w, h) < minSidePx || std::max(w, h) > kMaxAspect * std::min(w, h) || region.areaPx < 0.6 * w * h)
      continue;
    Quad quad = RectangleCorners(box);
    for (auto& p : quad) p = cv::Point2d(p.x / sx, p.y / sy);
    if (options.refine) quad = refiner.Refine(quad);
    result.photos.push_back(quad);
  }
  if (largestOnly && result.photos.size() > 1) {
    auto largest = std::max_element(result.photos.begin(), result.photos.end(),
                                    [](const Quad& a, const Quad& b) { return QuadArea(a) < QuadArea(b); });
    result.photos = {*largest};
  }
  SortInReadingOrder(result.photos);
  result.confidence.assign(result.photos.size(), 1.0);
  return result;
}

std::vector<double> QuadValues(const std::vector<Quad>& photos) {
  std::vector<double> values;
  values.reserve(photos.size() * 8);
  for (const Quad& q : photos)
    for (const cv::Point2d& p : q) values.push_back(p.x), values.push_back(p.y);
  return values;
}

}  // namespace sheetsplit
