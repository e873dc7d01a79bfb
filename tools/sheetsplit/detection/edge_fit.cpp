// Each side of an outline found on the reduced copy is fitted again on the
// sheet itself, from profiles taken across it at points along its length: the
// print's own edge is the outermost clear drop towards the sheet's colour.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit::internal {
namespace {

template <typename T, int Channels>
cv::Vec3d Pixel(const cv::Mat& image, int x, int y) {
  const T* p = image.ptr<T>(y) + x * Channels;
  if constexpr (Channels == 1) return cv::Vec3d::all(double(p[0]));
  else return {double(p[0]), double(p[1]), double(p[2])};
}

// Bilinear sample in 8-bit units at a continuous point (pixel centres at +0.5).
template <typename T, int Channels>
cv::Vec3d SampleAs(const cv::Mat& image, double x, double y) {
  const double fx = std::clamp(x - 0.5, 0.0, double(image.cols - 1));
  const double fy = std::clamp(y - 0.5, 0.0, double(image.rows - 1));
  const int x0 = std::min(int(fx), image.cols - 1), y0 = std::min(int(fy), image.rows - 1);
  const int x1 = std::min(x0 + 1, image.cols - 1), y1 = std::min(y0 + 1, image.rows - 1);
  const double ax = fx - x0, ay = fy - y0;
  const cv::Vec3d top = Pixel<T, Channels>(image, x0, y0) * (1 - ax) + Pixel<T, Channels>(image, x1, y0) * ax;
  const cv::Vec3d bottom = Pixel<T, Channels>(image, x0, y1) * (1 - ax) + Pixel<T, Channels>(image, x1, y1) * ax;
  const cv::Vec3d value = top * (1 - ay) + bottom * ay;
  return std::is_same_v<T, uint16_t> ? value * (1.0 / 257.0) : value;
}

}  // namespace

EdgeFitter::Sampler EdgeFitter::SamplerFor(const cv::Mat& image) {
  const bool deep = image.depth() == CV_16U;
  if (image.channels() == 1) return deep ? &SampleAs<uint16_t, 1> : &SampleAs<uint8_t, 1>;
  if (image.channels() == 4) return deep ? &SampleAs<uint16_t, 4> : &SampleAs<uint8_t, 4>;
  return deep ? &SampleAs<uint16_t, 3> : &SampleAs<uint8_t, 3>;
}

namespace {

double DistanceToLine(const Line& line, const cv::Point2d& p) {
  const cv::Point2d d = p - line.point;
  return std::abs(d.x * line.direction.y - d.y * line.direction.x);
}

// How far `direction` turns from `reference`, anticlockwise on screen
// positive, a line's two directions taken alike.
double LeanFrom(const cv::Point2d& reference, cv::Point2d direction) {
  if (direction.dot(reference) < 0) direction = -direction;
  return std::atan2(reference.x * direction.y - reference.y * direction.x, reference.dot(direction));
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The points' trimming limit about a line: a few robust spreads of their
// distances from it.
double TrimLimit(const std::vector<double>& residuals) {
  return std::max(kTuning.lineTrimMinPx, kTuning.lineTrimSpreads * 1.4826 * Median(residuals));
}

// The line through the points' mean along their principal direction: the
// total least squares line.
Line PrincipalLine(const std::vector<cv::Point2d>& points) {
  cv::Point2d mean(0, 0);
  for (const auto& p : points) mean += p;
  mean *= 1.0 / double(points.size());
  double sxx = 0, sxy = 0, syy = 0;
  for (const auto& p : points) {
    const cv::Point2d d = p - mean;
    sxx += d.x * d.x, sxy += d.x * d.y, syy += d.y * d.y;
  }
  const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
  return {mean, {std::cos(angle), std::sin(angle)}};
}

// The points whose residual is within TrimLimit of all the residuals.
std::vector<cv::Point2d> Trimmed(const std::vector<cv::Point2d>& points, const std::vector<double>& residuals) {
  const double limit = TrimLimit(residuals);
  std::vector<cv::Point2d> kept;
  for (size_t i = 0; i < points.size(); ++i)
    if (residuals[i] <= limit) kept.push_back(points[i]);
  return kept;
}

// The points near a line that a few stray edges cannot pull: along the
// points' own direction, the median of the slopes between pairs and the
// median offset about it. A shadow's or a picture's edges on a tenth of the
// profiles, all at one end of a long side, tilt a least-squares line by more
// than a pixel at its ends, and trimming about that line then keeps them.
std::vector<cv::Point2d> NearRobustLine(const std::vector<cv::Point2d>& points) {
  if (points.size() < 3) return points;
  const Line principal = PrincipalLine(points);
  const cv::Point2d mean = principal.point, u = principal.direction, v(-u.y, u.x);
  std::vector<double> along, across, slopes;
  for (const auto& p : points) along.push_back((p - mean).dot(u)), across.push_back((p - mean).dot(v));
  for (size_t i = 0; i < points.size(); ++i)
    for (size_t j = i + 1; j < points.size(); ++j)
      if (std::abs(along[j] - along[i]) > 1e-9) slopes.push_back((across[j] - across[i]) / (along[j] - along[i]));
  if (slopes.empty()) return points;
  const double slope = Median(slopes);
  std::vector<double> offsets;
  for (size_t i = 0; i < points.size(); ++i) offsets.push_back(across[i] - slope * along[i]);
  const double offset = Median(offsets);
  std::vector<double> residuals;
  for (double o : offsets) residuals.push_back(std::abs(o - offset) / std::sqrt(1 + slope * slope));
  return Trimmed(points, residuals);
}

// Total least squares, trimmed of points far off the line until none is.
std::optional<Line> FitLine(std::vector<cv::Point2d> points, size_t minimum) {
  Line line;
  points = NearRobustLine(points);
  for (int pass = 0; pass < 3; ++pass) {
    if (points.size() < minimum) return std::nullopt;
    line = PrincipalLine(points);
    std::vector<double> residuals;
    for (const auto& p : points) residuals.push_back(DistanceToLine(line, p));
    std::vector<cv::Point2d> kept = Trimmed(points, residuals);
    if (kept.size() == points.size()) break;
    points = std::move(kept);
  }
  return line;
}

double Luma(const cv::Vec3d& bgr) { return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]; }

// Where the peak of `values` at index i lies, to a fraction of a step.
double PeakOffset(const std::vector<double>& values, int i) {
  const double l = values[size_t(i - 1)], c = values[size_t(i)], r = values[size_t(i + 1)];
  const double denominator = l - 2 * c + r;
  return i + (denominator < 0 ? std::clamp(0.5 * (l - r) / denominator, -0.5, 0.5) : 0.0);
}

// What a profile position looks like beside the sheet: how much darker, and
// how far its colour lies from the sheet's own colour darkened (a shadow
// takes light away and leaves the colour).
struct Shade {
  double darkness = 0;   // the sheet's brightness less this one's, 8-bit units
  double offGrey = 0;    // distance from the nearest darkening of the sheet's colour
};

Shade ShadeAgainst(const cv::Vec3d& colour, const cv::Vec3d& sheet) {
  const double sheetSquared = sheet.dot(sheet);
  const double share = sheetSquared > 0 ? colour.dot(sheet) / sheetSquared : 1.0;
  return {Luma(sheet) - Luma(colour), cv::norm(colour - sheet * share)};
}

// A grey picture as dark as a shadow or darker carries the shadow's run on
// into it: the print's edge is then the step in brightness from the shadow
// into the picture, far sharper than the shadow's soft outer side at `start`
// and a shadow's width or more inside it. Nothing where no such step shows.
std::optional<double> StepIntoGreyPicture(const std::vector<Shade>& shades, int start, int stop) {
  const int n = int(shades.size());
  if (start < 1 || start + 1 >= n) return std::nullopt;
  auto step = [&](int i) { return shades[size_t(i - 1)].darkness - shades[size_t(i + 1)].darkness; };
  const double outer = std::abs(step(start));
  const int from = std::max(2, stop + 1), to = start - int(std::ceil(2 * kTuning.minShadowRunPx));
  int best = -1;
  for (int i = from; i <= to; ++i)
    if (best < 0 || step(i) > step(best)) best = i;
  if (best < 0 || step(best) < std::max(kTuning.minShadowDarkness, kTuning.shadowStepOverOuter * outer))
    return std::nullopt;
  if (best == from || best == to) return double(best);
  std::vector<double> steps(size_t(n), 0.0);
  for (int i = best - 1; i <= best + 1; ++i) steps[size_t(i)] = step(i);
  return PeakOffset(steps, best);
}

// Where a shadow's run, ended at `j` by a shade too coloured for a shadow,
// still goes on inwards as the shadow darkened and greyed by the picture's
// colour blurred into it: a few steps at most, the scan's blur.
int ShadowInnerEnd(const std::vector<Shade>& shades, int j, int stop, double greyLimit) {
  const int furthest = std::max(stop, j - int(std::ceil(2 * kTuning.minShadowRunPx)));
  int inner = j;
  while (inner > furthest && shades[size_t(inner)].darkness > kTuning.minShadowDarkness &&
         shades[size_t(inner)].offGrey <= kTuning.shadowBlurGreyFactor * greyLimit)
    --inner;
  return inner;
}

// A print's thickness casts a thin shadow just outside its edge: the
// outermost drop found is then the shadow's outer side. Going inwards from it
// the profile stays the sheet's colour darkened, then turns into the print
// within a shadow's width; the print's edge is the sharpest change there.
// `shades` grow outwards with the index; `edge` is the outermost drop's.
// Nothing when no such run lies there; `reachedMaxRun` tells a run that went
// on past a shadow's width (a grey picture as dark as a shadow).
std::optional<double> InsideShadow(const std::vector<Shade>& shades, int edge, int maxRun, double greyLimit,
                                   bool* reachedMaxRun) {
  const int n = int(shades.size());
  *reachedMaxRun = false;
  auto shadowLike = [&](int i) {
    return shades[size_t(i)].darkness > kTuning.minShadowDarkness && shades[size_t(i)].offGrey <= greyLimit;
  };
  int j = std::min(edge, n - 2);
  const int start = j, stop = std::max(1, edge - maxRun);
  // The shadow's soft outer side: the sheet's colour darkened, not yet by a
  // shadow's depth, where the outermost drop may lie on a fine scan.
  auto fading = [&](int i) {
    return shades[size_t(i)].darkness > 0.25 * kTuning.minShadowDarkness && shades[size_t(i)].offGrey <= greyLimit;
  };
  while (j > stop && !shadowLike(j) && fading(j)) --j;
  const int outerEnd = j;
  while (j > stop && shadowLike(j)) --j;
  // The scan's blur spreads a share of a vivid picture's colour into the
  // shadow beside it: the shadow is then as grey as that share allows.
  const double sheetGreyLimit = greyLimit;
  const double picture = shades[size_t(std::max(stop, j - kTuning.shadowBlurReachSteps))].offGrey;
  const double blurred = std::min(kTuning.shadowBlurGreyFactor * greyLimit, kTuning.shadowBlurColourShare * picture);
  if (blurred > greyLimit) {
    greyLimit = blurred;
    j = outerEnd;
    while (j > stop && shadowLike(j)) --j;
  }
  // Narrower than a shadow is the print's own cut edge, which scans a little
  // darker than its face and belongs to the print.
  if (start - j < 2 * kTuning.minShadowRunPx) return std::nullopt;
  if (j <= stop) {
    if (const std::optional<double> step = StepIntoGreyPicture(shades, start, stop)) return step;
    *reachedMaxRun = true;
    return std::nullopt;
  }
  // The sharpest change of colour or brightness about the run's inner end.
  // A pale picture's colour, blurred across its edge, greys the shadow's
  // inner end before the brightness turns: the change is looked for as far
  // in as the shadow stays dark and nearly grey. The shadow is darkest at the
  // print's edge and fades outwards; its fading outer side is no edge.
  const int inner = ShadowInnerEnd(shades, j, stop, sheetGreyLimit);
  int darkest = j;
  for (int i = j; i <= start; ++i)
    if (shades[size_t(i)].darkness > shades[size_t(darkest)].darkness) darkest = i;
  std::vector<double> change(size_t(n), 0.0);
  const int from = std::max(1, inner - 2), to = std::min({start, j + 2, darkest + 1});
  int best = from;
  for (int i = from; i <= to; ++i) {
    const Shade& in = shades[size_t(i - 1)];
    const Shade& out = shades[size_t(i + 1)];
    change[size_t(i)] = std::abs(in.offGrey - out.offGrey) + std::abs(in.darkness - out.darkness);
    if (change[size_t(i)] > change[size_t(best)]) best = i;
  }
  if (best == from || best == to) return double(best);
  return PeakOffset(change, best);
}

// Whether the outermost drop at `edge` is a cut edge's, taking nearly all the
// step from the sheet into what lies inside it within a pixel: a thickness
// shadow's outer side is a penumbra, soft at every resolution, and a grey
// picture met at a sharp edge is the print itself, however shadow-like its
// colour. `level` is the distance from the sheet's colour, growing inwards
// as the index falls; `drop` its fall over a pixel.
bool SharpDrop(const std::vector<double>& level, const std::vector<double>& drop, int edge) {
  const int inner = edge - kTuning.sharpDropSpanSteps, outer = edge + 2;
  if (inner < 0 || outer >= int(level.size())) return false;
  const double step = level[size_t(inner)] - level[size_t(outer)];
  return step >= kTuning.sharpDropMinStep && drop[size_t(edge)] >= kTuning.sharpDropShare * step;
}

// Whether the profile is the sheet's colour darkened just outside the edge
// at index `edge`, a pixel and a half-pixel beyond it: a thickness shadow
// lying outside the print's edge, at least `minDarkness` darker than the
// sheet. `shades` grow outwards with the index.
bool ShadowBeyond(const std::vector<Shade>& shades, int edge, double greyLimit, double minDarkness) {
  for (int i = edge + 2; i <= edge + 3; ++i) {
    if (i >= int(shades.size())) return false;
    const Shade& shade = shades[size_t(i)];
    if (shade.darkness <= minDarkness || shade.offGrey > greyLimit) return false;
  }
  return true;
}

// The offset inwards from a side's outermost drops, in profile steps, at which
// its profiles change together: a thickness shadow's inner side, the print's
// edge, beside a picture as dark and grey as the shadow, where each profile's
// shadow-like run goes on into the picture and its end says nothing. The
// picture beside it is lighter on some profiles and darker on others, yet
// every one changes there, while the picture's own detail changes at offsets
// of its own. `outers` are the drops' indices into `shades`, a profile each;
// nothing when no offset within a shadow's width stands out, or changes by
// less than `least`. `texture` is the profiles' typical change elsewhere in
// that width.
std::optional<int> CommonShadowStep(const std::vector<const std::vector<Shade>*>& shades,
                                    const std::vector<int>& outers, int maxRun, double least, double* texture) {
  auto change = [](const std::vector<Shade>& profile, int i) {
    const Shade& in = profile[size_t(i - 1)];
    const Shade& out = profile[size_t(i + 1)];
    return std::abs(in.offGrey - out.offGrey) + std::abs(in.darkness - out.darkness);
  };
  const int nearest = int(std::ceil(2 * kTuning.minShadowRunPx));
  std::vector<double> mean(size_t(maxRun + 1), 0.0);
  std::vector<int> count(size_t(maxRun + 1), 0);
  for (size_t p = 0; p < shades.size(); ++p)
    for (int d = nearest; d <= maxRun; ++d) {
      const int i = outers[p] - d;
      if (i < 1 || i + 1 >= int(shades[p]->size())) break;
      mean[size_t(d)] += change(*shades[p], i);
      ++count[size_t(d)];
    }
  int best = -1;
  for (int d = nearest; d <= maxRun; ++d) {
    if (count[size_t(d)] < kTuning.minShadowWidths) break;
    mean[size_t(d)] /= count[size_t(d)];
    if (best < 0 || mean[size_t(d)] > mean[size_t(best)]) best = d;
  }
  if (best < 0) return std::nullopt;
  std::vector<double> elsewhere;
  for (int d = nearest; d <= maxRun && count[size_t(d)] >= kTuning.minShadowWidths; ++d)
    if (std::abs(d - best) > 2) elsewhere.push_back(mean[size_t(d)]);
  if (elsewhere.empty()) return std::nullopt;
  *texture = Median(elsewhere);
  if (mean[size_t(best)] < std::max(least, kTuning.commonStepOverTexture * *texture)) return std::nullopt;
  return best;
}

// Whether the outermost drop at index `o` is a thickness shadow's outer
// side: just inside it the sheet's colour darkened by at least
// `minDarkness`, and a soft step, where a print's cut edge, a picture as
// dark as a shadow beside it, steps within the pixel the drop is read over.
bool ShadowJustInside(const std::vector<Shade>& profile, int o, double greyLimit, double minDarkness) {
  if (o < 4 || o + 4 >= int(profile.size())) return false;
  for (int i = o - 4; i <= o - 2; ++i)
    if (profile[size_t(i)].darkness <= minDarkness || profile[size_t(i)].offGrey > greyLimit) return false;
  const double across = profile[size_t(o - 4)].darkness - profile[size_t(o + 4)].darkness;
  return profile[size_t(o - 1)].darkness - profile[size_t(o + 1)].darkness <= kTuning.shadowOuterSoftness * across;
}

// A profile's print edge about `at` (a shadow's inner side the side's
// profiles share): the sharpest change of colour or brightness within a
// pixel of it, where it stands out from the picture's detail as the side's
// does, and by `least`; nothing where the picture there is the shadow's
// very shade.
std::optional<double> ChangeNear(const std::vector<Shade>& shades, int at, double least, double texture) {
  const int n = int(shades.size());
  std::vector<double> change(size_t(n), 0.0);
  int best = -1;
  for (int i = std::max(1, at - 2); i <= std::min(n - 2, at + 2); ++i) {
    const Shade& in = shades[size_t(i - 1)];
    const Shade& out = shades[size_t(i + 1)];
    change[size_t(i)] = std::abs(in.offGrey - out.offGrey) + std::abs(in.darkness - out.darkness);
    if (best < 0 || change[size_t(i)] > change[size_t(best)]) best = i;
  }
  if (best < 0 || change[size_t(best)] < std::max(least, kTuning.commonStepOverTexture * texture)) return std::nullopt;
  if (best == 0 || best == n - 1 || best == at - 2 || best == at + 2) return double(best);
  return PeakOffset(change, best);
}

// Where the s-th of `samples` profiles across a side crosses it, as a share
// of the side's length: spread evenly, the side's ends left out, where the
// corners round off and a neighbour's edge may cross.
double ShareAlongSide(int s, int samples) {
  return kTuning.sideEndShare + (1 - 2 * kTuning.sideEndShare) * (s + 0.5) / samples;
}

// How many profiles are taken across a side this long.
int ProfilesAlong(double length) {
  return std::clamp(int(length / kTuning.sideSampleSpacingPx), kTuning.minSideSamples, kTuning.maxSideSamples);
}

// How many points a border's search reads along a side this long.
int BandSamples(double length) { return std::clamp(int(length / 4), 16, kTuning.borderSamples); }

// The widest border looked for beside a print whose shorter side is this
// long, and the step its profile outwards takes.
struct BorderReach {
  double maxWidth, step;
};
BorderReach BorderReachFor(double shorterSide) {
  const double maxWidth = kTuning.maxBorderShare * shorterSide;
  return {maxWidth, std::max(0.5, maxWidth / kTuning.borderProfileSteps)};
}

// How far a border's colour, averaged along a side, may vary and still be one
// border on a sheet with this much noise.
double BorderUniformLevels(double residualSpread) {
  return kTuning.borderUniformLevels + kTuning.borderUniformSpreads * residualSpread;
}

// The foot of the perpendicular from p on the line.
cv::Point2d Project(const Line& line, const cv::Point2d& p) {
  return line.point + line.direction * (p - line.point).dot(line.direction);
}

}  // namespace

std::optional<cv::Point2d> Intersect(const Line& a, const Line& b) {
  const double det = a.direction.x * b.direction.y - a.direction.y * b.direction.x;
  if (std::abs(det) < 1e-6) return std::nullopt;
  const cv::Point2d d = b.point - a.point;
  const double t = (d.x * b.direction.y - d.y * b.direction.x) / det;
  return a.point + t * a.direction;
}

EdgeFitter::EdgeFitter(const cv::Mat& image, const SheetModel& model, double scaleX, double scaleY, double reachPx,
                       const EdgeStrips& strips)
    : image_(image), sample_(SamplerFor(image)), model_(model), sx_(scaleX), sy_(scaleY), reach_(reachPx), strips_(strips) {}

std::optional<Quad> EdgeFitter::LeanedToFittedSides(const Quad& coarse, const SideEvidence& evidence) const {
  auto lost = [&](size_t k) { return !evidence.sides[k] && !evidence.borders[k] && !evidence.alongSeam[k]; };
  const double tolerance = kTuning.sideLeanToleranceDegrees * 3.14159265358979323846 / 180.0;
  for (size_t k = 0; k < 2; ++k) {
    const size_t a = (k + 1) % 4, b = (k + 3) % 4;
    if (!lost(k) || !lost(k + 2) || !evidence.sides[a] || !evidence.sides[b]) continue;
    // Each fitted side's lean from its coarse side, anticlockwise on screen positive.
    auto leanOf = [&](size_t side) {
      const cv::Point2d d = coarse[(side + 1) % 4] - coarse[side];
      const cv::Point2d u = d * (1.0 / std::max(1e-9, cv::norm(d)));
      return LeanFrom(u, evidence.sides[side]->line.direction);
    };
    const double leanA = leanOf(a), leanB = leanOf(b);
    if (std::abs(leanA - leanB) > tolerance) continue;
    const double lean = 0.5 * (leanA + leanB);
    // Within its reach all along, the lost side's own edge was looked for
    // where it lies: the coarse side's lean is not why it was lost.
    const double length =
        std::max(cv::norm(coarse[(k + 1) % 4] - coarse[k]), cv::norm(coarse[(k + 3) % 4] - coarse[k + 2]));
    if (std::abs(std::tan(lean)) * length <= reach_) continue;
    std::array<Line, 4> lines;
    lines[a] = evidence.sides[a]->line;
    lines[b] = evidence.sides[b]->line;
    const double c = std::cos(lean), s = std::sin(lean);
    for (size_t side : {k, k + 2}) {
      const cv::Point2d d = coarse[(side + 1) % 4] - coarse[side];
      const cv::Point2d u = d * (1.0 / std::max(1e-9, cv::norm(d)));
      lines[side] = Line{(coarse[side] + coarse[(side + 1) % 4]) * 0.5, {u.x * c - u.y * s, u.x * s + u.y * c}};
    }
    Quad leaned;
    for (size_t i = 0; i < 4; ++i) {
      const std::optional<cv::Point2d> corner = Intersect(lines[(i + 3) % 4], lines[i]);
      if (!corner) return std::nullopt;
      leaned[i] = *corner;
    }
    return leaned;
  }
  return std::nullopt;
}

FittedOutline EdgeFitter::Fit(const Quad& region, const std::vector<Line>& seams) const {
  SideEvidence evidence = FitEachSide(region, seams);
  // Blobs of the bed's own noise joined to a pale border can turn the
  // region's rectangle from the print's: two opposite sides found at one lean
  // far from it leave the other two sides' edges out of their reach over most
  // of their length, and those are looked for again at the found sides' lean.
  Quad coarse = region;
  if (const std::optional<Quad> leaned = LeanedToFittedSides(region, evidence)) {
    coarse = *leaned;
    evidence = FitEachSide(coarse, seams);
  }
  HoldToRectangle(coarse, evidence.sides);
  SquareSides(coarse, evidence.sides);
  std::array<Line, 4> lines;
  FittedOutline fitted;
  for (size_t k = 0; k < 4; ++k) {
    const cv::Point2d a = coarse[k], b = coarse[(k + 1) % 4];
    if (evidence.borders[k]) {
      // The scan's edge cuts the print at the print's own lean, which the
      // crop may take from this side: through the scan's edge at the fitted
      // sides' lean, and onto the scan once the others are in place.
      lines[k] = *evidence.borders[k];
      const std::optional<SideFit>& across = evidence.sides[(k + 2) % 4];
      const std::optional<SideFit>& beside =
          evidence.sides[(k + 1) % 4] ? evidence.sides[(k + 1) % 4] : evidence.sides[(k + 3) % 4];
      const cv::Point2d through = Project(lines[k], (a + b) * 0.5);
      if (across) lines[k] = Line{through, across->line.direction};
      else if (beside) lines[k] = Line{through, {-beside->line.direction.y, beside->line.direction.x}};
      fitted.sideSupport[k] = kTuning.scanEdgeSupport;
    } else if (evidence.sides[k]) {
      lines[k] = evidence.sides[k]->line;
      fitted.sideSupport[k] = evidence.sides[k]->support;
    } else if (const std::optional<SideFit>& opposite = evidence.sides[(k + 2) % 4]) {
      // Nothing shows this side (it runs off the scan, or has no contrast at
      // all): it stays where the region put it, square to the print.
      lines[k] = Line{(a + b) * 0.5, opposite->line.direction};
    } else {
      lines[k] = Line{a, (b - a) * (1.0 / std::max(1e-9, cv::norm(b - a)))};
    }
  }
  std::array<bool, 4> moved = WidenToBorders(evidence, lines);
  // A side found inside a band lies as far beyond the region's end as the
  // band reaches into the scan.
  for (size_t k = 0; k < 4; ++k) moved[k] = moved[k] || evidence.insideBand[k];
  std::array<std::optional<Line>, 4> offScan;
  for (size_t k = 0; k < 4; ++k)
    if (!evidence.borders[k] && !evidence.sides[k]) {
      moved[k] = InToLostSideBorder(evidence, lines, k) || ThroughBand(coarse[k], coarse[(k + 1) % 4], lines[k]) ||
                 ToLostSideStep(lines, k);
      const Line placed = lines[k];
      if (KeepOnScan(lines, k)) offScan[k] = placed, moved[k] = true;
    }
  std::array<bool, 4> faded{};
  for (size_t k = 0; k < 4; ++k)
    if (!evidence.borders[k] && !evidence.alongSeam[k] && !moved[k])
      moved[k] = faded[k] = OutToFadedEdge(evidence, lines, k);
  // A fitted side of a print the scan cuts at a corner runs off the edge it
  // faces once the other cut side is in place: it moves in as far.
  for (size_t k = 0; k < 4; ++k)
    if (evidence.sides[k] || evidence.borders[k] || faded[k]) moved[k] = KeepOnScan(lines, k) || moved[k];
  for (size_t k = 0; k < 4; ++k)
    if (offScan[k]) OutToScanEdge(lines, k, *offScan[k]);
  // A side only averaged profiles show, with no shadow to place it by, was
  // fitted where its step ends.
  for (size_t k = 0; k < 4; ++k)
    if (evidence.sides[k] && evidence.sides[k]->averaged && !evidence.sides[k]->shadowPx &&
        !evidence.sides[k]->shadowOutside && !evidence.alongSeam[k] && !moved[k] && ToAveragedSideStep(lines, k))
      moved[k] = true;
  ToBorderStepMiddles(evidence, moved, lines);
  // A corner far from where the reduced copy put it means a fit went astray;
  // one on a side moved on purpose (to a border, onto the scan) is meant.
  const double allowed = 5.0 * reach_ + 3.0;
  for (size_t k = 0; k < 4; ++k) {
    const std::optional<cv::Point2d> corner = Intersect(lines[(k + 3) % 4], lines[k]);
    if (!corner) return {coarse, {}};
    if (!moved[k] && !moved[(k + 3) % 4] && cv::norm(*corner - coarse[k]) > allowed) return {coarse, {}};
    fitted.corners[k] = *corner;
  }
  return fitted;
}

EdgeFitter::SideEvidence EdgeFitter::FitEachSide(const Quad& coarse, const std::vector<Line>& seams) const {
  SideEvidence evidence;
  for (size_t k = 0; k < 4; ++k) {
    const cv::Point2d a = coarse[k], b = coarse[(k + 1) % 4];
    std::optional<SideFit>& side = evidence.sides[k];
    evidence.alongSeam[k] = std::any_of(seams.begin(), seams.end(), [&](const Line& seam) {
      return DistanceToLine(seam, a) <= reach_ && DistanceToLine(seam, b) <= reach_;
    });
    if (evidence.alongSeam[k]) {
      side = FitSeam(a, b, reach_);
      // Prints a narrow gap apart join on the reduced copy as touching ones
      // do, and the seam's sharpest edge is then the neighbour's, across the
      // gap: the bed just inside it leaves this print's own edge further in.
      if (side)
        if (std::optional<SideFit> own = OwnEdgeBeforeGap(a, b, side->line)) side = std::move(own);
      continue;
    }
    if (const std::optional<Line> border = ScanBorder(a, b)) {
      // The page's shaded margin or a crease can carry a region out to the
      // scan's edge; a print's straight edge a little inside, backed along
      // nearly all its length, is then where the print ends. The scanner's
      // own dark edge line, just inside, is no such edge.
      std::optional<SideFit> inside = FitSide(a, b, kTuning.wideReachFactor * reach_);
      if (inside && inside->support >= kTuning.insideScanEdgeSupport &&
          !ScanBorder(Project(inside->line, a), Project(inside->line, b)))
        side = std::move(inside);
      else if (std::optional<SideFit> inBand = FitInsideBand(a, b, *border)) {
        side = std::move(inBand);
        evidence.insideBand[k] = true;
      } else if (!LeansFromScanEdge(a, b, *border)) {
        evidence.borders[k] = border;
      }
      continue;
    }
    // A side the reduced copy placed badly is looked for again further out.
    side = FitSide(a, b, reach_);
    if (!side) side = FitSide(a, b, kTuning.wideReachFactor * reach_);
    if (!side) {
      side = FitSide(a, b, kTuning.lostSideReachFactor * reach_);
      if (side && side->support < kTuning.lostSideSupport) side.reset();
    }
    // A shadow found beyond the side may be another print's, cast along its
    // edge across a narrow gap: the print's own edge lies further in. Where
    // the side was fitted to that neighbour's sharp edge itself, the shadow
    // lies just inside the side, and is looked for there.
    if (side) {
      const cv::Point2d along = (b - a) * (1.0 / std::max(1e-9, cv::norm(b - a)));
      const cv::Point2d inward(-along.y, along.x);
      const double widest = std::max(kTuning.minShadowPx, kTuning.maxShadowShare * cv::norm(b - a));
      std::optional<double> before;
      if (side->outerEdge) {
        if (ShadowOfNeighbour(side->line, a, b)) before = 0.0;
      } else {
        for (double share : kTuning.neighbourShadowProbeShares) {
          Line probe = side->line;
          probe.point += inward * (share * widest);
          if (ShadowOfNeighbour(probe, a, b)) {
            before = share * widest;
            break;
          }
        }
      }
      if (before) {
        const cv::Point2d in = inward * (*before + reach_ + kTuning.neighbourShadowClearPx);
        std::optional<SideFit> own = FitSide(Project(side->line, a) + in, Project(side->line, b) + in, reach_);
        if (own && own->support >= kTuning.minSideSupport) side = std::move(own);
      }
    }
    // A faint edge shows on some single profiles only, each a pixel off
    // either way; averaged along stretches of the side it shows on all. An
    // average further off is another edge, a shadow's or a border's.
    if (side && !side->outerEdge && side->support < kTuning.faintRetrySupport) {
      std::optional<SideFit> faint = FitFaintSide(a, b, reach_);
      auto near = [&](const cv::Point2d& p) {
        return DistanceToLine(faint->line, Project(side->line, p)) <= kTuning.faintRetryAgreementPx;
      };
      if (faint && faint->support > side->support && near(a) && near(b)) side = std::move(faint);
    }
    // A few scattered edges are the picture's, not a side.
    if (side && side->support < kTuning.minSideSupport) side.reset();
    // A white border on a white bed shows too faint an edge for single
    // profiles; averaged along stretches of the side it shows.
    if (!side) side = FitFaintSide(a, b, reach_);
    if (side && side->support < kTuning.minSideSupport) side.reset();
    // On a black lid a grey picture's dark margin, a few levels off the lid,
    // leaves the region short of the print's edge by more than the reach,
    // and only stretches averaged along the side show that edge.
    if (!side && cv::norm(model_.global.bgr) < kTuning.faintSheetMaxLength) {
      side = FitFaintSide(a, b, kTuning.wideReachFactor * reach_);
      if (side && side->support < kTuning.minSideSupport) side.reset();
    }
    if (!side && (side = FitBeforeBand(a, b))) {
      evidence.insideBand[k] = true;
      continue;
    }
    // An edge found along the scan's own edge is the scanner's edge line: the
    // print runs off the scan there.
    if (!side) continue;
    if (const std::optional<Line> border = ScanBorder(Project(side->line, a), Project(side->line, b))) {
      evidence.borders[k] = border;
      side.reset();
    }
  }
  // A print's thickness casts its shadow along one side or two neighbouring
  // ones, as wide on both: a side placed at a shadow's outer side, its inner
  // side unseen beside a picture as dark as the shadow, lies that width inside.
  for (size_t k = 0; k < 4; ++k) {
    std::optional<SideFit>& side = evidence.sides[k];
    if (!side || !side->shadowOutside) continue;
    std::optional<double> width;
    for (size_t other : {(k + 1) % 4, (k + 3) % 4})
      if (evidence.sides[other] && evidence.sides[other]->shadowPx && !evidence.sides[other]->deepRun)
        width = evidence.sides[other]->shadowPx;
    if (!width) continue;
    const cv::Point2d a = coarse[k], b = coarse[(k + 1) % 4];
    const cv::Point2d inward = cv::Point2d(-(b - a).y, (b - a).x) * (*width / std::max(1e-9, cv::norm(b - a)));
    side->line.point += inward;
    for (cv::Point2d& p : side->edges) p += inward;
  }
  PlaceByShadowFade(coarse, evidence);
  return evidence;
}

// The edge found may be the picture's, inside a border of nearly the bed's
// colour: each side looks outwards for where such a border ends. A border runs
// round the whole print; one found beside a single side is the bed's own
// shading, a crease or a mark, and is no border. Returns the sides moved.
std::array<bool, 4> EdgeFitter::WidenToBorders(const SideEvidence& evidence, std::array<Line, 4>& lines) const {
  std::array<bool, 4> moved{};
  std::array<cv::Point2d, 4> inner;
  for (size_t k = 0; k < 4; ++k) {
    const std::optional<cv::Point2d> corner = Intersect(lines[(k + 3) % 4], lines[k]);
    if (!corner) return moved;
    inner[k] = *corner;
  }
  const double shorter = std::min(cv::norm(inner[1] - inner[0]), cv::norm(inner[2] - inner[1]));
  EndBeforeBands(evidence, inner);
  std::array<std::optional<double>, 4> widths;
  std::array<std::optional<cv::Vec3d>, 4> insides;
  int eligible = 0, found = 0;
  for (size_t k = 0; k < 4; ++k) {
    // A side found at the print's own outer edge has no border beyond it.
    if (!evidence.sides[k] || evidence.alongSeam[k] || evidence.sides[k]->outerEdge) continue;
    ++eligible;
    // A side fitted to the border's own outer edge already, as a frame's
    // sides often are where it stands out from the bed, has it inside.
    insides[k] = BorderInside(inner[k], inner[(k + 1) % 4], shorter);
    if (!insides[k]) widths[k] = BorderWidth(inner[k], inner[(k + 1) % 4], shorter);
    if (widths[k]) ++found;
  }
  // ... unless borders were found beside other sides and it is not their
  // colour: a picture can be as uniform along its edge, and its border is
  // then looked for beyond it.
  const std::array<std::optional<double>, 4> beside = widths;
  for (size_t k = 0; k < 4; ++k) {
    if (!insides[k]) continue;
    bool bordered = false, same = false;
    for (size_t o = 0; o < 4; ++o) {
      if (!beside[o] || *beside[o] <= 0) continue;
      const cv::Point2d a = inner[o], b = inner[(o + 1) % 4];
      const cv::Vec3d there = ColourBeside(a, b, 0.5 * *beside[o]);
      bordered = true;
      same = same || cv::norm(there - *insides[k]) <= kTuning.borderSameLevels;
    }
    widths[k] = same || !bordered ? std::optional<double>(0.0) : BorderWidth(inner[k], inner[(k + 1) % 4], shorter);
    if (widths[k]) ++found;
  }
  // A frame standing out from the bed more than its picture does has its
  // sides fitted at the print's own outer edge, the frame just inside them:
  // of the colour the border beside another side shows, such a side backs
  // the border where it is, and a wider bottom frame then moves out.
  std::array<bool, 4> framed{};
  for (size_t k = 0; k < 4; ++k) {
    if (widths[k] || !evidence.sides[k] || evidence.alongSeam[k] || !evidence.sides[k]->outerEdge) continue;
    if (!FrameInsideOuterEdge(inner, k, beside, shorter)) continue;
    widths[k] = 0.0;
    framed[k] = true;
    ++found, ++eligible;
  }
  // The sides still without a border, of a print whose border shows beside
  // enough of the others (two of them wider than nothing), are looked at
  // again; they never make a print bordered on their own. A border in the
  // lamp's fall-off fades outwards with the bed beyond it and shows no turn
  // from one colour to another: its end is a step down the fading instead.
  int widened = 0;
  for (size_t k = 0; k < 4; ++k) widened += (widths[k] && *widths[k] > 0) || framed[k];
  const bool bordered = widened >= 2 && found >= std::min(eligible, kTuning.minBorderedSides);
  if (bordered)
    for (size_t k = 0; k < 4; ++k) {
      if (widths[k] || !evidence.sides[k] || evidence.alongSeam[k] || evidence.sides[k]->outerEdge) continue;
      widths[k] = FadingBorderWidth(inner[k], inner[(k + 1) % 4], shorter);
      if (widths[k]) ++found;
    }
  // A side whose border runs up to a neighbour, with no bed between, ends
  // where the opposite side's border does: both sides of a print's border
  // are cut alike.
  const std::array<std::optional<double>, 4> opposite = widths;
  for (size_t k = 0; bordered && k < 4; ++k) {
    const std::optional<double>& across = opposite[(k + 2) % 4];
    if (widths[k] || !across || *across <= 0 || !evidence.sides[k] || evidence.alongSeam[k] ||
        evidence.sides[k]->outerEdge)
      continue;
    const cv::Point2d a = inner[(k + 2) % 4], b = inner[(k + 3) % 4];
    const cv::Vec3d border = ColourBeside(a, b, 0.5 * *across);
    if (BorderEndsAt(inner[k], inner[(k + 1) % 4], *across, border)) {
      widths[k] = *across;
      ++found;
    }
  }
  // A side the fit took for the print's own outer edge, a dark run of the
  // picture inside its edge read as a thickness shadow, lies inside the
  // border the other sides show unless the border is just inside it.
  if (bordered)
    for (size_t k = 0; k < 4; ++k) {
      if (widths[k] || !evidence.sides[k] || evidence.alongSeam[k] || !evidence.sides[k]->outerEdge ||
          BorderInside(inner[k], inner[(k + 1) % 4], shorter))
        continue;
      widths[k] = BorderWidth(inner[k], inner[(k + 1) % 4], shorter);
      if (widths[k]) ++found, ++eligible;
    }
  // A border runs round the print at one width. Widths that disagree are
  // gaps to the neighbours, not a border, and nothing more is looked for.
  std::optional<double> narrower;
  std::array<std::optional<double>, 4> measured;
  for (size_t k = 0; k < 4; ++k)
    if (widths[k] && *widths[k] > 0) measured[k] = widths[k];
  const std::optional<double> typical = AgreedBorderWidth(measured, &narrower);
  auto expectedFor = [&](size_t k) {
    const std::optional<double>& opposite = measured[(k + 2) % 4];
    return opposite && opposite != narrower ? *opposite : *typical;
  };
  // A side already at the print's own outer edge shows the border inside it,
  // as wide, ending at the picture: it backs the border and does not move
  // (a width of nothing), whatever its search outwards took for one on the bed.
  if (typical)
    for (size_t k = 0; k < 4; ++k) {
      if (!evidence.sides[k] || evidence.alongSeam[k] || (widths[k] && *widths[k] <= 0)) continue;
      if (!BorderEndNear(inner[(k + 1) % 4], inner[k], shorter, expectedFor(k), kTuning.minPictureTurn,
                         kTuning.pictureTurnOverInside, false))
        continue;
      if (!widths[k]) ++found;
      if (evidence.sides[k]->outerEdge) ++eligible;
      widths[k] = 0.0;
    }
  // A side whose own search lost its border (a border of the bed's colour
  // running into a neighbour, the lamp's fall-off drifting across it), or
  // stopped short of the others' width at a turn within it, looks for the
  // border's end where the opposite side's, or the others', ends.
  if (typical) {
    for (size_t k = 0; k < 4; ++k) {
      if (!evidence.sides[k] || evidence.alongSeam[k] || evidence.sides[k]->outerEdge) continue;
      if (widths[k] && (*widths[k] <= 0 || widths[k] != narrower)) continue;
      if (widths[k]) widths[k].reset(), --found;
      widths[k] = BorderEndNear(inner[k], inner[(k + 1) % 4], shorter, expectedFor(k), kTuning.minBorderTurn,
                                kTuning.borderTurnOverInside, true);
      if (widths[k]) ++found;
    }
  }
  // Where no side found a border outwards but some stand at the border's
  // outer edge, their border seen inwards tells how far out the others' ends.
  if (!typical) found += WidenFromBorderWithin(evidence, inner, shorter, widths, eligible);
  // A frame standing out from the bed at its sides but lost beside one fitted
  // at the picture's edge (of the bed's colour there, or in a band along the
  // scan's edge) is as wide there as inside the sides at its outer edge.
  auto lostFrame = [&](size_t k) {
    return !widths[k] && evidence.sides[k] && !evidence.alongSeam[k] && !evidence.sides[k]->outerEdge;
  };
  if (lostFrame(0) || lostFrame(1) || lostFrame(2) || lostFrame(3)) {
    std::array<std::optional<double>, 4> frame;
    auto atFrameEdge = [&](size_t k) { return widths[k] && *widths[k] <= 0 && evidence.sides[k]; };
    // A single side gives no width to agree on: nothing is measured then.
    if (int(atFrameEdge(0)) + atFrameEdge(1) + atFrameEdge(2) + atFrameEdge(3) >= 2)
      for (size_t k = 0; k < 4; ++k)
        if (atFrameEdge(k)) frame[k] = FrameWidthInside(inner[k], inner[(k + 1) % 4], shorter);
    std::optional<double> unused;
    int measuredFrames = 0;
    for (const std::optional<double>& w : frame) measuredFrames += bool(w);
    const std::optional<double> frameWidth = measuredFrames >= 2 ? AgreedBorderWidth(frame, &unused) : std::nullopt;
    // The colour along side k, `depth` inside it.
    auto inwards = [&](size_t k, double depth) {
      return ColourBeside(inner[k], inner[(k + 1) % 4], -depth);
    };
    std::optional<cv::Vec3d> frameColour;
    for (size_t k = 0; frameWidth && k < 4 && !frameColour; ++k)
      if (frame[k]) frameColour = inwards(k, 0.5 * *frame[k]);
    for (size_t k = 0; frameWidth && k < 4; ++k) {
      if (!lostFrame(k)) continue;
      // A side already at the frame's outer edge, the picture as far inside
      // it, has a caption or a neighbour beyond, not more frame.
      if (BorderEndNear(inner[(k + 1) % 4], inner[k], shorter, *frameWidth, kTuning.minPictureTurn,
                        kTuning.pictureTurnOverInside, false)) {
        widths[k] = 0.0;
        ++found;
        continue;
      }
      // ... and one with the frame's colour just inside it is at its outer
      // edge too, with a wider part of the frame inside.
      if (cv::norm(inwards(k, kTuning.borderStartPx) - *frameColour) <= kTuning.borderSameLevels) continue;
      widths[k] = BorderEndNear(inner[k], inner[(k + 1) % 4], shorter, *frameWidth, kTuning.minBorderTurn,
                                kTuning.borderTurnOverInside, true);
      if (widths[k]) ++found;
    }
  }
  if (found < 2 || found < std::min(eligible, kTuning.minBorderedSides)) return moved;
  // Two widths that disagree, with no side showing the border inside it, are
  // the bed's shading out to two neighbours, or to the scan's edge.
  const bool insideShown =
      std::any_of(widths.begin(), widths.end(), [](const std::optional<double>& w) { return w && *w <= 0; });
  if (!typical && !insideShown) return moved;
  for (size_t k = 0; k < 4; ++k) {
    if (!widths[k] || *widths[k] <= 0) continue;
    const cv::Point2d a = inner[k], b = inner[(k + 1) % 4];
    const cv::Point2d along = (b - a) * (1.0 / std::max(1e-9, cv::norm(b - a)));
    lines[k].point += cv::Point2d(along.y, -along.x) * *widths[k];
    LevelToBorderEnd(a, b, shorter, *widths[k], lines[k]);
    moved[k] = true;
  }
  return moved;
}

// Where a print runs off the scan through a band (the lamp's fall-off above
// all), the light falls along the sides beside the cut one within the band,
// on border and bed alike: read along their whole length, no border is as
// uniform as the bed. The border keeps its width along the side, so each such
// side is read up to the band only.
void EdgeFitter::EndBeforeBands(const SideEvidence& evidence, std::array<cv::Point2d, 4>& corners,
                                bool insideBands) const {
  const std::array<cv::Point2d, 4> original = corners;
  for (size_t k = 0; k < 4; ++k) {
    std::optional<Line> faced = evidence.borders[k];
    if (!faced && insideBands && evidence.insideBand[k] && evidence.sides[k])
      if (const std::optional<FacedBand> band = BandFaced(original[k], original[(k + 1) % 4])) {
        const double w = image_.cols, h = image_.rows;
        const std::array<Line, 4> edges = {Line{{0, 0}, {1, 0}}, Line{{0, h}, {1, 0}}, Line{{0, 0}, {0, 1}},
                                           Line{{w, 0}, {0, 1}}};
        faced = edges[band->edge];
      }
    if (!faced) continue;
    const Line& border = *faced;
    const bool vertical = std::abs(border.direction.x) < 0.5;
    const size_t edge = vertical ? (border.point.x == 0 ? 2 : 3) : (border.point.y == 0 ? 0 : 1);
    if (strips_[edge] == 0) continue;
    const double band = strips_[edge] / (vertical ? sx_ : sy_);
    // Each corner on the cut side moves along the side beside it, from the
    // corner at that side's far end.
    for (const auto& [corner, far] : {std::pair{k, (k + 3) % 4}, std::pair{(k + 1) % 4, (k + 2) % 4}}) {
      const double at = DistanceToLine(border, original[corner]), from = DistanceToLine(border, original[far]);
      if (at >= band || from <= band) continue;
      const double t = (from - band) / (from - at);
      corners[corner] = original[far] + (original[corner] - original[far]) * t;
    }
  }
}

// A side that shows no edge stays where the reduced copy put it, on the bed
// or the picture, wherever the lamp's fall-off or a neighbour carried it. A
// border runs round the print at one width, its outer edge and the picture's
// edge both straight and square to the other sides: across the side, the
// picture's sharp edge with the border's uniform band beside it, ending as
// far out as the other sides' borders do, places it. The fall-off darkens
// the band along the side, so its own colour, not the others', is the
// border's there.
bool EdgeFitter::InToLostSideBorder(const SideEvidence& evidence, std::array<Line, 4>& lines, size_t k) const {
  std::array<cv::Point2d, 4> corner;
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<cv::Point2d> c = Intersect(lines[(i + 3) % 4], lines[i]);
    if (!c) return false;
    corner[i] = *c;
  }
  const double shorter = std::min(cv::norm(corner[1] - corner[0]), cv::norm(corner[2] - corner[1]));
  std::array<std::optional<double>, 4> frames;
  for (size_t o : {(k + 1) % 4, (k + 2) % 4, (k + 3) % 4})
    if (evidence.sides[o]) frames[o] = FrameWidthInside(corner[o], corner[(o + 1) % 4], shorter);
  int measured = 0;
  for (const std::optional<double>& w : frames) measured += bool(w);
  std::optional<double> unused;
  const std::optional<double> agreed = measured >= 2 ? AgreedBorderWidth(frames, &unused) : std::nullopt;
  if (!agreed) return false;
  const double width = *agreed;
  const cv::Point2d a = corner[k], b = corner[(k + 1) % 4];
  const double length = cv::norm(b - a);
  if (length < 8) return false;
  const cv::Point2d inward = cv::Point2d(-(b - a).y, (b - a).x) * (1.0 / length), middle = (a + b) * 0.5;
  const double span = DistanceToLine(lines[(k + 2) % 4], middle);
  const int samples = BandSamples(length);
  const double step = 0.5;
  const double from = -kTuning.lostSideOutwardShare * span;
  const int m = int((kTuning.lostSideBorderShare * span - from) / step);
  const int blur = std::max(1, int(std::ceil(kTuning.lostSideStepPx / step)));
  const int least = int(std::ceil(std::max(kTuning.minBorderShare * shorter, kTuning.borderSettlePx) / step));
  const double tolerance = std::max(2 * kTuning.borderWidthAgreement * width, kTuning.lostSideStepPx);
  std::vector<cv::Vec3d> mean(size_t(std::max(0, m)));
  for (int j = 0; j < m; ++j) mean[size_t(j)] = BandColour(a, b, inward * (from + j * step), samples);
  auto turn = [&](int j) { return cv::norm(mean[size_t(j)] - mean[size_t(j - blur)]); };
  for (int p = blur + least; p < m; ++p) {
    // The picture's edge: a turn as sharp as a picture's against its border.
    if (turn(p) < kTuning.minPictureTurn) continue;
    // Out from it across the border, the colour drifts no faster than the
    // fall-off until it steps to the bed or a thickness shadow.
    const int inner = p - blur;
    int end = inner - blur;
    while (end - blur >= 0 && turn(end) < kTuning.bedMatchLevels) --end;
    if (end - blur < 0) continue;
    // Both edges at the half-way point of their steps, as the other sides'
    // widths are measured.
    const cv::Vec3d band = mean[size_t(end)];
    const double contrast = cv::norm(mean[size_t(end - blur)] - band);
    int at = end;
    while (at > end - blur && cv::norm(mean[size_t(at)] - band) < 0.5 * contrast) --at;
    double rise = 0;
    for (int i = p; i < std::min(m, p + 2 * blur); ++i)
      rise = std::max(rise, cv::norm(mean[size_t(i)] - mean[size_t(inner)]));
    int picture = inner;
    while (picture + 1 < m && cv::norm(mean[size_t(picture)] - mean[size_t(inner)]) < 0.5 * rise) ++picture;
    const double found = (picture - at) * step;
    if (std::abs(found - width) > tolerance) {
      p += blur;
      continue;
    }
    lines[k] = Line{middle + inward * (from + at * step), lines[(k + 2) % 4].direction};
    return true;
  }
  return false;
}

// A side fitted to a picture's edge leans where the picture is dark or pale
// along it; the border's outer edge is straight and square to the print. Its
// end read along each half of the side gives its own lean.
void EdgeFitter::LevelToBorderEnd(const cv::Point2d& a, const cv::Point2d& b, double shorterSide, double width,
                                  Line& line) const {
  const cv::Point2d middle = (a + b) * 0.5;
  const std::optional<double> first =
      BorderEndNear(a, middle, shorterSide, width, kTuning.minBorderTurn, kTuning.borderTurnOverInside, true);
  if (!first) return;
  const std::optional<double> second =
      BorderEndNear(middle, b, shorterSide, width, kTuning.minBorderTurn, kTuning.borderTurnOverInside, true);
  if (!second) return;
  const double length = cv::norm(b - a);
  if (std::abs(*first - *second) > std::tan(kTuning.maxBorderLeanDegrees * CV_PI / 180) * 0.5 * length) return;
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const cv::Point2d p = (a + middle) * 0.5 + outward * *first, q = (middle + b) * 0.5 + outward * *second;
  line = Line{(p + q) * 0.5, (q - p) * (1.0 / cv::norm(q - p))};
}

// A print with a border of nearly the bed's colour whose fit found the
// border's outer edge on some sides and the picture's on others: the first
// show the border inwards, all as wide (or wider, at an instant print's
// bottom), and each of the others has the border's end about as far out.
int EdgeFitter::WidenFromBorderWithin(const SideEvidence& evidence, const std::array<cv::Point2d, 4>& inner,
                                      double shorterSide, std::array<std::optional<double>, 4>& widths,
                                      int& eligible) const {
  // A side fitted inside a band, at the print's own edge or the picture's,
  // has the band along the sides beside it as a cut side does, darkening
  // their border towards it: they are read up to the band.
  std::array<cv::Point2d, 4> clear = inner;
  EndBeforeBands(evidence, clear, true);
  std::array<std::optional<double>, 4> within;
  for (size_t k = 0; k < 4; ++k) {
    if (!evidence.sides[k] || evidence.alongSeam[k]) continue;
    if (widths[k] && *widths[k] > 0) return 0;
    const std::array<cv::Point2d, 4>& ends = evidence.insideBand[k] ? inner : clear;
    within[k] = BorderWidthWithin(ends[(k + 1) % 4], ends[k], shorterSide);
  }
  std::optional<double> narrower;
  const std::optional<double> typical = AgreedBorderWidth(within, &narrower);
  if (!typical) return 0;
  const double tolerance = 2 * kTuning.borderWidthAgreement * *typical;
  std::array<bool, 4> agrees{};
  int agreeing = 0;
  // A side showing a wider border inwards is at the outer edge too: an
  // instant print's frame is widest at the bottom.
  for (size_t k = 0; k < 4; ++k) {
    agrees[k] = within[k] && *within[k] >= *typical - tolerance;
    agreeing += agrees[k];
  }
  if (agreeing < kTuning.minSidesWithin) return 0;
  std::array<std::optional<double>, 4> outwards;
  int added = 0;
  // A seam with a touching print is placed where the colour changes most,
  // which beside a dark picture is the picture's edge against its border:
  // the border's end is looked for beyond it as beyond any other side, unless
  // the border shows inside it, and beyond lies the touching print's own.
  for (size_t k = 0; k < 4; ++k) {
    if (agrees[k] || !evidence.sides[k] || evidence.sides[k]->outerEdge) continue;
    const cv::Point2d a = inner[k], b = inner[(k + 1) % 4];
    if (evidence.alongSeam[k]) {
      const std::optional<double> inside = BorderWidthWithin(b, a, shorterSide);
      if (inside && *inside >= *typical - tolerance) continue;
    }
    outwards[k] = BorderEndNear(a, b, shorterSide, *typical, kTuning.minBorderTurn, kTuning.borderTurnOverInside, true);
    // Inside a band the lamp's fall-off darkens border and bed alike, and
    // the border's end turns little more than the fading drifts across it.
    if (!outwards[k] && evidence.insideBand[k])
      outwards[k] = BorderEndNear(a, b, shorterSide, *typical, kTuning.minBorderTurn,
                                  kTuning.bandBorderTurnOverInside, true);
    added += outwards[k].has_value();
  }
  if (added == 0) return 0;
  for (size_t k = 0; k < 4; ++k) {
    if (outwards[k]) {
      added -= widths[k].has_value();
      widths[k] = outwards[k];
    } else if (agrees[k] && !widths[k]) {
      widths[k] = 0.0;
      ++added;
      if (evidence.sides[k]->outerEdge) ++eligible;
    } else if (agrees[k] && evidence.sides[k]->outerEdge) {
      ++eligible;
    }
  }
  return added;
}

// Inwards from the border's outer edge the mean along the side stays the
// border's colour, as uniform as the bed, up to the picture, where it leaves
// that colour within a compressor's reach of the first step that does: the
// width to the half-way point of that change.
std::optional<double> EdgeFitter::BorderWidthWithin(const cv::Point2d& a, const cv::Point2d& b,
                                                    double shorterSide) const {
  const double length = cv::norm(b - a);
  if (length < 8) return std::nullopt;
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const auto [maxWidth, step] = BorderReachFor(shorterSide);
  const int settleSteps = int(std::ceil(kTuning.borderSettlePx / step));
  const int m = int(std::ceil(maxWidth / step)) + settleSteps + 4;
  const int samples = BandSamples(length);
  const double uniform = BorderUniformLevels(model_.residualSpread);
  std::vector<cv::Vec3d> mean;
  std::vector<double> spread;
  auto read = [&](int j) {
    while (int(mean.size()) <= j) {
      double s = 0;
      mean.push_back(BandColour(a, b, outward * (double(mean.size()) * step), samples, &s));
      spread.push_back(s);
    }
    return mean[size_t(j)];
  };
  const int first = std::max(2, int(std::ceil(kTuning.borderStartPx / step)));
  const cv::Vec3d border = (read(first) + read(first + 1) + read(first + 2)) * (1.0 / 3);
  for (int j = first; j <= first + 2; ++j)
    if (spread[size_t(j)] > uniform) return std::nullopt;
  int j = first + 3;
  while (j < m - settleSteps - 4 && cv::norm(read(j) - border) <= kTuning.minBorderTurn &&
         spread[size_t(j)] <= uniform)
    ++j;
  if (j >= m - settleSteps - 4) return std::nullopt;
  double contrast = 0;
  for (int i = j; i <= j + settleSteps + 4; ++i) contrast = std::max(contrast, cv::norm(read(i) - border));
  int at = j;
  while (at + 1 < int(mean.size()) && cv::norm(mean[size_t(at)] - border) <= 0.5 * contrast) ++at;
  const double width = RefineBorderWidth(a, b, at * step, step, border, contrast);
  if (width < std::max(kTuning.minBorderShare * shorterSide, kTuning.borderSettlePx)) return std::nullopt;
  return width;
}

// Inwards from a print's own outer edge a-b, the width of the frame before
// the picture: the first turn as sharp as a picture's edge against its
// border, or nothing.
std::optional<double> EdgeFitter::FrameWidthInside(const cv::Point2d& a, const cv::Point2d& b,
                                                   double shorterSide) const {
  const double length = cv::norm(b - a);
  if (length < 8) return std::nullopt;
  const cv::Point2d inward = cv::Point2d(-(b - a).y, (b - a).x) * (1.0 / length);
  const auto [maxWidth, step] = BorderReachFor(shorterSide);
  const int m = int(std::ceil(maxWidth / step)) + 2;
  const int samples = BandSamples(length);
  std::vector<cv::Vec3d> mean(static_cast<size_t>(m));
  const int from = std::max({2, int(std::ceil(kTuning.borderStartPx / step)),
                             int(std::ceil(kTuning.minBorderShare * shorterSide / step))});
  // Measured against the turns before it, the picture's blurred edge aside.
  auto turn = [&](int j) { return cv::norm(mean[size_t(j + 1)] - mean[size_t(j - 1)]); };
  // The first turn ends the search: the steps are read as it reaches them.
  int unread = from;
  double inside = 0;
  for (int j = from + 3; j + 1 < m; ++j) {
    for (; unread <= j + 1; ++unread) mean[size_t(unread)] = BandColour(a, b, inward * (unread * step), samples);
    inside = std::max(inside, turn(j - 2));
    if (turn(j) >= std::max(kTuning.minPictureTurn, kTuning.pictureTurnOverInside * inside))
      return BorderEndNear(b, a, shorterSide, j * step, kTuning.minPictureTurn, kTuning.pictureTurnOverInside, true);
  }
  return std::nullopt;
}

bool EdgeFitter::FrameInsideOuterEdge(const std::array<cv::Point2d, 4>& inner, size_t k,
                                      const std::array<std::optional<double>, 4>& widths, double shorter) const {
  const std::optional<cv::Vec3d> inside = BorderInside(inner[k], inner[(k + 1) % 4], shorter);
  if (!inside) return false;
  for (size_t o = 0; o < 4; ++o) {
    if (o == k || !widths[o] || *widths[o] <= 0) continue;
    const cv::Point2d a = inner[o], b = inner[(o + 1) % 4];
    const cv::Vec3d there = ColourBeside(a, b, 0.5 * *widths[o]);
    if (cv::norm(there - *inside) <= kTuning.borderSameLevels) return true;
  }
  return false;
}

std::optional<double> EdgeFitter::AgreedBorderWidth(const std::array<std::optional<double>, 4>& widths,
                                                    std::optional<double>* narrower) {
  std::vector<double> known;
  for (const std::optional<double>& w : widths)
    if (w) known.push_back(*w);
  if (known.empty()) return std::nullopt;
  std::sort(known.begin(), known.end());
  auto agreeing = [](const std::vector<double>& w) {
    return w.back() - w.front() <= 2 * kTuning.borderWidthAgreement * Median(w);
  };
  if (agreeing(known)) return Median(known);
  if (known.size() < 3) return std::nullopt;
  const std::vector<double> withoutWidest(known.begin(), known.end() - 1);
  if (agreeing(withoutWidest)) return Median(withoutWidest);
  const std::vector<double> withoutNarrowest(known.begin() + 1, known.end());
  if (!agreeing(withoutNarrowest)) return std::nullopt;
  *narrower = known.front();
  return Median(withoutNarrowest);
}

double EdgeFitter::Overhang(const cv::Point2d& p, const cv::Point2d& outward) const {
  if (std::abs(outward.x) >= std::abs(outward.y)) return outward.x < 0 ? std::max(0.0, -p.x) : std::max(0.0, p.x - image_.cols);
  return outward.y < 0 ? std::max(0.0, -p.y) : std::max(0.0, p.y - image_.rows);
}

// A washed-out sky meets the bed with no step, and the region and the side
// across it end at the fade; the print's own edge there lies as far out as
// the sides beside it go on showing theirs. A side beside it that the sky
// reaches fades out too, so the one that goes on furthest tells.
bool EdgeFitter::OutToFadedEdge(const SideEvidence& evidence, std::array<Line, 4>& lines, size_t k) const {
  const size_t before = (k + 3) % 4, after = (k + 1) % 4;
  const std::optional<cv::Point2d> first = Intersect(lines[before], lines[k]);
  const std::optional<cv::Point2d> second = Intersect(lines[k], lines[after]);
  if (!first || !second) return false;
  const double length = cv::norm(*second - *first);
  if (length < 1) return false;
  const cv::Point2d along = (*second - *first) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  double run = 0;
  for (size_t j : {before, after}) {
    if (!evidence.sides[j] || evidence.alongSeam[j]) continue;
    const cv::Point2d corner = j == before ? *first : *second;
    const cv::Point2d other = j == before ? Intersect(lines[(k + 2) % 4], lines[before]).value_or(corner)
                                          : Intersect(lines[after], lines[(k + 2) % 4]).value_or(corner);
    // Inside a band the light falls towards the scan's edge across the side,
    // on the bed past the corner as much as along the print: a step that
    // goes on there is the band's.
    if (WithinBand(corner, other)) continue;
    const double side = cv::norm(corner - other);
    cv::Point2d dir = lines[j].direction;
    if (dir.dot(outward) < 0) dir = -dir;
    cv::Point2d normal(-dir.y, dir.x);
    if (normal.dot(j == before ? -along : along) < 0) normal = -normal;
    const double found = EdgeRunPast(corner, dir, normal, side);
    if (found >= kTuning.fadeMinRunShare * side && found <= kTuning.fadeMaxRunShare * side)
      run = std::max(run, found * dir.dot(outward));
  }
  if (run <= 0) return false;
  const cv::Point2d a = *first + outward * run, b = *second + outward * run;
  std::optional<SideFit> fit = FitSide(a, b, reach_);
  if (!fit || fit->support < kTuning.minSideSupport) fit = FitFaintSide(a, b, reach_);
  if (fit && fit->support >= kTuning.minSideSupport) lines[k] = fit->line;
  else lines[k].point += outward * run;
  return true;
}

// The step across the edge is compared with its own mean along the stretch
// before the corner, so that a picture's strong edge is not followed into a
// faint one beyond it, nor a faint border's held to a picture's contrast. It
// is read along that mean's own colour difference: noise on the bed beyond
// the print averages out there, where its size alone would not.
double EdgeFitter::EdgeRunPast(const cv::Point2d& corner, const cv::Point2d& dir, const cv::Point2d& normal,
                               double limit) const {
  auto across = [&](const cv::Point2d& p) {
    cv::Vec3d in, out;
    int n = 0;
    for (double d = kTuning.fadeDepthFromPx; d <= kTuning.fadeDepthToPx; d += 1.0, ++n) {
      const cv::Point2d i = p - normal * d, o = p + normal * d;
      in += sample_(image_, i.x, i.y);
      out += sample_(image_, o.x, o.y);
    }
    return cv::Vec3d((in - out) * (1.0 / std::max(1, n)));
  };
  const double stepPx = kTuning.fadeStepPx;
  cv::Vec3d reference;
  int count = 0;
  const double from = kTuning.fadeReferenceFromShare * limit, to = kTuning.fadeReferenceToShare * limit;
  for (double t = from; t <= to; t += stepPx, ++count) reference += across(corner - dir * t);
  if (count == 0) return 0;
  reference *= 1.0 / count;
  const double size = cv::norm(reference);
  if (size <= 0) return 0;
  const cv::Vec3d unit = reference * (1.0 / size);
  auto step = [&](const cv::Point2d& p) { return across(p).dot(unit); };
  const double least = std::max(kTuning.fadeMinStep, kTuning.fadeStepShare * size);
  const int window = std::max(1, kTuning.fadeWindowSteps);
  std::vector<double> steps;
  double sum = 0;
  for (double t = 0; t <= limit; t += stepPx) {
    const cv::Point2d p = corner + dir * t;
    if (p.x < 0 || p.y < 0 || p.x > image_.cols || p.y > image_.rows) return t;
    steps.push_back(step(p));
    sum += steps.back();
    if (int(steps.size()) > window) sum -= steps[steps.size() - 1 - size_t(window)];
    if (int(steps.size()) >= window && sum / window < least) return std::max(0.0, t - (window - 1) * stepPx);
  }
  // An edge that goes on as far as the whole print is no print's.
  return 0;
}

// A band taken away along the scan's edge (a lid shadow, the lamp's
// fall-off) cuts the region of a print that runs on through it to the scan's
// edge: a side with nothing to show that ends at the band moves out beyond
// the edge, for KeepOnScan to bring back to the largest part the scan holds.
std::optional<EdgeFitter::FacedBand> EdgeFitter::BandFaced(const cv::Point2d& a, const cv::Point2d& b) const {
  const double length = cv::norm(b - a);
  if (length < 1) return std::nullopt;
  FacedBand faced;
  faced.outward = cv::Point2d((b - a).y / length, -(b - a).x / length);
  const cv::Point2d& outward = faced.outward;
  if (std::abs(outward.x) >= std::abs(outward.y)) {
    faced.edge = outward.x < 0 ? 2 : 3;
    faced.fromA = faced.edge == 2 ? a.x : image_.cols - a.x;
    faced.fromB = faced.edge == 2 ? b.x : image_.cols - b.x;
    faced.across = std::abs(outward.x), faced.scale = sx_;
  } else {
    faced.edge = outward.y < 0 ? 0 : 1;
    faced.fromA = faced.edge == 0 ? a.y : image_.rows - a.y;
    faced.fromB = faced.edge == 0 ? b.y : image_.rows - b.y;
    faced.across = std::abs(outward.y), faced.scale = sy_;
  }
  if (strips_[faced.edge] == 0 || std::min(faced.fromA, faced.fromB) > (2.5 + strips_[faced.edge]) / faced.scale)
    return std::nullopt;
  return faced;
}

bool EdgeFitter::ThroughBand(const cv::Point2d& a, const cv::Point2d& b, Line& line) const {
  const std::optional<FacedBand> faced = BandFaced(a, b);
  if (!faced) return false;
  cv::Point2d normal(-line.direction.y, line.direction.x);
  if (normal.dot(faced->outward) < 0) normal = -normal;
  line.point += normal * (std::max(faced->fromA, faced->fromB) / std::max(faced->across, 0.5) + 1.0);
  return true;
}

// A tilted print running off the scan: the side the scan cuts moves in,
// square to the print, until both its corners lie on the scan's side of the
// edge it faces. Each cut side answers for its own edge only: a print running
// off a corner of the scan loses a strip along each edge, not the whole
// width that would bring one side's corners clear of both. The outline is
// then the largest part of the print, at its own angle, that the scan holds;
// the crop never reaches beyond the scan.
bool EdgeFitter::KeepOnScan(std::array<Line, 4>& lines, size_t k) const {
  const Line& before = lines[(k + 3) % 4];
  const Line& after = lines[(k + 1) % 4];
  auto cornersAt = [&](double shift, cv::Point2d* a, cv::Point2d* b) {
    Line moved = lines[k];
    moved.point += cv::Point2d(-moved.direction.y, moved.direction.x) * shift;
    const std::optional<cv::Point2d> first = Intersect(before, moved), second = Intersect(moved, after);
    if (!first || !second) return false;
    *a = *first, *b = *second;
    return true;
  };
  // Inwards is towards the opposite side.
  const Line& opposite = lines[(k + 2) % 4];
  const cv::Point2d normal(-lines[k].direction.y, lines[k].direction.x);
  const double span = (opposite.point - lines[k].point).dot(normal);
  const cv::Point2d outward = span > 0 ? -normal : normal;
  auto overhang = [&](const cv::Point2d& a, const cv::Point2d& b) { return Overhang(a, outward) + Overhang(b, outward); };
  cv::Point2d a, b;
  if (!cornersAt(0, &a, &b) || overhang(a, b) <= kTuning.scanOverhangPx) return false;
  double lo = 0, hi = span;
  for (int i = 0; i < 50; ++i) {
    const double mid = 0.5 * (lo + hi);
    const bool fits = cornersAt(mid, &a, &b) && overhang(a, b) <= kTuning.scanOverhangPx;
    (fits ? hi : lo) = mid;
  }
  lines[k].point += normal * hi;
  return true;
}

// A side the scan cuts is brought onto it before the other sides the scan
// cuts have moved in; where one beside it has, its corner there moved in
// along it, and the side stands further in than the scan needs. It moves
// back out, towards where it lay beyond the scan, until a corner meets the
// scan's edge again: the largest part of the print the scan holds.
void EdgeFitter::OutToScanEdge(std::array<Line, 4>& lines, size_t k, const Line& beyond) const {
  const Line within = lines[k];
  auto overhangAt = [&](double share) {
    lines[k].point = within.point + (beyond.point - within.point) * share;
    const std::optional<cv::Point2d> a = Intersect(lines[(k + 3) % 4], lines[k]);
    const std::optional<cv::Point2d> b = Intersect(lines[k], lines[(k + 1) % 4]);
    if (!a || !b) return 1e9;
    const cv::Point2d outward = beyond.point - within.point;
    return Overhang(*a, outward) + Overhang(*b, outward);
  };
  double lo = 0, hi = 1;
  if (overhangAt(hi) <= kTuning.scanOverhangPx) return;
  for (int i = 0; i < 50; ++i) {
    const double mid = 0.5 * (lo + hi);
    (overhangAt(mid) <= kTuning.scanOverhangPx ? lo : hi) = mid;
  }
  overhangAt(lo);
}

void EdgeFitter::HoldToRectangle(const Quad& coarse, std::array<std::optional<SideFit>, 4>& sides) const {
  // Each fitted side's lean from its coarse side, which are square to each
  // other; the consensus is the lean of the best-backed sides.
  struct Lean { double radians, weight; size_t side; };
  std::vector<Lean> leans;
  std::array<cv::Point2d, 4> directions;
  for (size_t k = 0; k < 4; ++k) {
    const cv::Point2d d = coarse[(k + 1) % 4] - coarse[k];
    directions[k] = d * (1.0 / std::max(1e-9, cv::norm(d)));
    if (!sides[k]) continue;
    const double lean = LeanFrom(directions[k], sides[k]->line.direction);
    leans.push_back({lean, sides[k]->support * cv::norm(coarse[(k + 1) % 4] - coarse[k]), k});
  }
  if (leans.size() < 2) return;
  std::vector<Lean> sorted = leans;
  std::sort(sorted.begin(), sorted.end(), [](const Lean& x, const Lean& y) { return x.radians < y.radians; });
  double total = 0, seen = 0;
  for (const Lean& l : sorted) total += l.weight;
  double consensus = sorted.front().radians;
  for (const Lean& l : sorted) {
    seen += l.weight;
    consensus = l.radians;
    if (seen >= total / 2) break;
  }
  const double tolerance = kTuning.sideLeanToleranceDegrees * 3.14159265358979323846 / 180.0;
  for (const Lean& l : leans) {
    if (std::abs(l.radians - consensus) <= tolerance) continue;
    SideFit& side = *sides[l.side];
    const double c = std::cos(consensus), s = std::sin(consensus);
    const cv::Point2d d = directions[l.side];
    const cv::Point2d direction(d.x * c - d.y * s, d.x * s + d.y * c);
    const cv::Point2d normal(direction.y, -direction.x);
    std::vector<double> offsets;
    for (const cv::Point2d& p : side.edges) offsets.push_back((p - coarse[l.side]).dot(normal));
    // The offset most edges agree on: the median, then the mean of those near it.
    std::nth_element(offsets.begin(), offsets.begin() + std::ptrdiff_t(offsets.size() / 2), offsets.end());
    const double median = offsets[offsets.size() / 2];
    double sum = 0;
    int near = 0;
    for (double o : offsets)
      if (std::abs(o - median) <= kTuning.supportPx) sum += o, ++near;
    side.line = Line{coarse[l.side] + normal * (sum / std::max(1, near)), direction};
    side.support = double(near) / side.samples;
  }
}

namespace {
// A faint or hue-only edge near one of the compressor's block rows reads on
// the row itself all along it, whatever the print's true lean, and the row's
// edges then agree so closely that their lean would outweigh every other side.
bool PinnedToBlockRow(const std::vector<cv::Point2d>& edges) {
  if (edges.empty()) return false;
  const double block = kTuning.compressorBlockPx;
  auto offRow = [&](double v) { return std::abs(v - block * std::round(v / block)); };
  const cv::Point2d span = edges.back() - edges.front();
  const bool across = std::abs(span.x) >= std::abs(span.y);
  std::vector<double> rows;
  for (const cv::Point2d& p : edges) {
    const double v = across ? p.y : p.x;
    if (offRow(v) <= kTuning.squareBlockPinPx) rows.push_back(block * std::round(v / block));
  }
  // The pinned edges must share one row: a side crossing several rows at a
  // true lean touches each only briefly.
  size_t best = 0;
  for (double r : rows) best = std::max(best, size_t(std::count(rows.begin(), rows.end(), r)));
  return double(best) >= kTuning.squarePinnedShare * double(edges.size());
}

// Side k of a closed outline between the corners its neighbours make, with
// its direction and outward normal; none where a corner is lost or the side
// is too short to read a step along.
struct SideSpan {
  cv::Point2d a, b, along, outward;
  double length;
};
std::optional<SideSpan> SpanOf(const std::array<Line, 4>& lines, size_t k) {
  const std::optional<cv::Point2d> first = Intersect(lines[(k + 3) % 4], lines[k]);
  const std::optional<cv::Point2d> second = Intersect(lines[k], lines[(k + 1) % 4]);
  if (!first || !second) return std::nullopt;
  const double length = cv::norm(*second - *first);
  if (length < 8) return std::nullopt;
  const cv::Point2d along = (*second - *first) * (1.0 / length);
  return SideSpan{*first, *second, along, cv::Point2d(along.y, -along.x), length};
}
}  // namespace

// The crop takes its angle from one side of the outline alone, and a short
// or faint side's own lean is off by a tenth of a degree where the print's
// longer, sharper sides agree to a hundredth: every fitted side takes the
// lean of all of them, each weighed by how closely its edges fix its lean
// (their spread along the side squared over their scatter about it), and is
// turned about the middle of its edges.
void EdgeFitter::SquareSides(const Quad& coarse, std::array<std::optional<SideFit>, 4>& sides) const {
  struct Lean { double radians, weight; cv::Point2d middle; };
  std::array<std::optional<Lean>, 4> leans;
  std::array<cv::Point2d, 4> directions;
  double total = 0, weighted = 0;
  for (size_t k = 0; k < 4; ++k) {
    const cv::Point2d d = coarse[(k + 1) % 4] - coarse[k];
    directions[k] = d * (1.0 / std::max(1e-9, cv::norm(d)));
    if (!sides[k]) continue;
    const Line& line = sides[k]->line;
    std::vector<cv::Point2d> near;
    for (const cv::Point2d& p : sides[k]->edges)
      if (DistanceToLine(line, p) <= kTuning.supportPx) near.push_back(p);
    if (near.size() < 3) continue;
    cv::Point2d middle(0, 0);
    for (const cv::Point2d& p : near) middle += p;
    middle *= 1.0 / double(near.size());
    double spreadAlong = 0, scatter = 0;
    for (const cv::Point2d& p : near) {
      spreadAlong += std::pow((p - middle).dot(line.direction), 2);
      scatter += std::pow(DistanceToLine(line, p), 2);
    }
    scatter = std::max(scatter / double(near.size() - 2), kTuning.squareScatterFloorPx * kTuning.squareScatterFloorPx);
    const double lean = LeanFrom(directions[k], line.direction);
    // A lean that rests on one far edge leaves that edge no residual to show
    // it astray: such a side follows the others' lean and adds none of its own.
    double leverage = 0;
    for (const cv::Point2d& p : near)
      leverage = std::max(leverage, 1.0 / double(near.size()) +
                                        std::pow((p - middle).dot(line.direction), 2) / std::max(1e-9, spreadAlong));
    const bool ownLean = leverage <= kTuning.squareMaxLeverage && !PinnedToBlockRow(near);
    leans[k] = Lean{lean, ownLean ? spreadAlong / scatter : 0.0, middle};
    total += leans[k]->weight;
    weighted += leans[k]->weight * lean;
  }
  if (total <= 0) return;
  const double consensus = weighted / total;
  for (size_t k = 0; k < 4; ++k) {
    if (!leans[k]) continue;
    const double c = std::cos(consensus), s = std::sin(consensus);
    const cv::Point2d d = directions[k];
    sides[k]->line = Line{leans[k]->middle, {d.x * c - d.y * s, d.x * s + d.y * c}};
  }
}

// Where a cream border meets an off-white bed the step lies in the colour far
// more than in the brightness, and the compressor keeps colour at half
// resolution: the step spreads over several pixels, and the sharpest drop on
// single profiles wanders along it by a pixel and more, which leaves the crop
// a pixel off and the picture a few dB away from itself. The step's own
// middle, read along stretches of the side, does not wander so. Its lean
// does, where the print lies nearly square to the scan and the compressor's
// blocks meet the side at one place all along it: the sides placed so take
// the lean of the sides fitted where they lie, whose sharp edges no block row
// pins, and only where there are none the lean of their own middles.
void EdgeFitter::ToBorderStepMiddles(const SideEvidence& evidence, const std::array<bool, 4>& moved,
                                     std::array<Line, 4>& lines) const {
  std::array<std::optional<Line>, 4> fits;
  std::array<std::vector<cv::Point2d>, 4> middles;
  for (size_t k = 0; k < 4; ++k) {
    if (evidence.borders[k] || evidence.alongSeam[k]) continue;
    // Fitted at a thickness shadow's inner side, the side already lies at the
    // print's edge: the step from print to bed runs on across the shadow, and
    // its middle lies out in the shadow.
    if (evidence.sides[k] && evidence.sides[k]->shadowPx && !moved[k]) continue;
    std::array<Line, 4> trial = lines;
    if (ToBorderStepMiddle(trial, k, &middles[k])) fits[k] = trial[k];
  }
  if (!fits[0] && !fits[1] && !fits[2] && !fits[3]) return;
  // Every side's turn from the first side's direction, less the quarter
  // turns between them, weighed as SquareSides weighs a side. A side moved
  // to a border's end has no edges of its own to weigh.
  const cv::Point2d reference = lines[0].direction;
  auto leanOf = [&](size_t k, const cv::Point2d& f) {
    const cv::Point2d quarter = k % 2 == 0 ? reference : cv::Point2d(-reference.y, reference.x);
    return LeanFrom(quarter, f);
  };
  double total = 0, weighted = 0;
  std::array<cv::Point2d, 4> centres;
  auto weigh = [&](size_t k, const Line& line, const std::vector<cv::Point2d>& points, cv::Point2d* centreOut,
                   bool countLean) {
    std::vector<cv::Point2d> near;
    for (const cv::Point2d& p : points)
      if (DistanceToLine(line, p) <= kTuning.supportPx) near.push_back(p);
    if (near.size() < 3) return;
    cv::Point2d centre(0, 0);
    for (const cv::Point2d& p : near) centre += p;
    centre *= 1.0 / double(near.size());
    if (centreOut) *centreOut = centre;
    double spreadAlong = 0, scatter = 0;
    for (const cv::Point2d& p : near) {
      spreadAlong += std::pow((p - centre).dot(line.direction), 2);
      scatter += std::pow(DistanceToLine(line, p), 2);
    }
    scatter = std::max(scatter / double(near.size() - 2), kTuning.squareScatterFloorPx * kTuning.squareScatterFloorPx);
    if (!countLean) return;
    total += spreadAlong / scatter;
    weighted += spreadAlong / scatter * leanOf(k, line.direction);
  };
  for (size_t k = 0; k < 4; ++k) {
    centres[k] = lines[k].point;
    if (!fits[k] && evidence.sides[k] && !moved[k]) weigh(k, lines[k], evidence.sides[k]->edges, nullptr, true);
  }
  const bool byEdges = total > 0;
  for (size_t k = 0; k < 4; ++k)
    if (fits[k]) weigh(k, *fits[k], middles[k], &centres[k], !byEdges);
  if (total <= 0) return;
  const double consensus = weighted / total, c = std::cos(consensus), s = std::sin(consensus);
  for (size_t k = 0; k < 4; ++k) {
    if (!fits[k]) continue;
    cv::Point2d d = k % 2 == 0 ? reference : cv::Point2d(-reference.y, reference.x);
    if (d.dot(lines[k].direction) < 0) d = -d;
    lines[k] = Line{centres[k], {d.x * c - d.y * s, d.x * s + d.y * c}};
  }
}

// Side k is a border's outer edge where just inside it the colour is as
// uniform along the side as the bed is, and just beyond it lies the bed, of
// the sheet's colour and clearly apart. Along each stretch of the side the
// mean colour across it runs from the border's to the bed's, and the middle
// of that run, half-way along the change between the two, is the edge there;
// a stretch that darkens past either (a thickness shadow) or shows no change
// tells nothing. `found` takes the stretches' middles.
bool EdgeFitter::ToBorderStepMiddle(std::array<Line, 4>& lines, size_t k, std::vector<cv::Point2d>* found) const {
  const std::optional<SideSpan> span = SpanOf(lines, k);
  if (!span) return false;
  const cv::Point2d a = span->a, b = span->b, outward = span->outward;
  const double length = span->length;
  const double reach = kTuning.borderStepReachPx;
  const int samples = BandSamples(length);
  const double uniform = BorderUniformLevels(model_.residualSpread);
  double spreadIn = 0, spreadOut = 0;
  const cv::Vec3d inside = BandColour(a, b, outward * -reach, samples, &spreadIn);
  const cv::Vec3d outside = BandColour(a, b, outward * reach, samples, &spreadOut);
  if (spreadIn > uniform || spreadOut > uniform) return false;
  if (cv::norm(outside - inside) < kTuning.minBorderTurn) return false;
  // The surface stops short of a band taken away along the scan's edge, and
  // the lamp's fall-off within it darkens the bed past the surface's colour:
  // the bed there is the bed's own further out.
  if (!IsBed(outside, (a + b) * 0.5 + outward * reach) &&
      !(BandFaced(a, b) &&
        cv::norm(outside - BandColour(a, b, outward * (kTuning.bandBedProbeReaches * reach), samples)) <= BedMatch()))
    return false;
  const int stretches = kTuning.borderStepStretches;
  std::vector<cv::Point2d> middles = StepMiddles(a, b, reach, reach);
  const std::optional<Line> line = FitLine(middles, std::max<size_t>(size_t(std::ceil(stretches * kTuning.minSideEvidence)), 4));
  if (!line) return false;
  const double shiftA = (Project(*line, a) - a).dot(outward), shiftB = (Project(*line, b) - b).dot(outward);
  if (std::abs(shiftA) > kTuning.borderStepMaxShiftPx || std::abs(shiftB) > kTuning.borderStepMaxShiftPx) return false;
  lines[k] = *line;
  if (found) *found = std::move(middles);
  return true;
}

// Along each stretch of the side a-b, the mean colour across it from `inner`
// inside to `outer` outside runs from what lies inside to what lies beyond,
// and the middle of that run, half-way along the change between the two, is
// the edge there; a stretch that strays past either end (a thickness shadow)
// or shows no change tells nothing.
std::vector<cv::Point2d> EdgeFitter::StepMiddles(const cv::Point2d& a, const cv::Point2d& b, double inner,
                                                 double outer) const {
  const double length = cv::norm(b - a);
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const int stretches = kTuning.borderStepStretches;
  const double stretchLength = (1 - 2 * kTuning.sideEndShare) * length / stretches;
  const int taps = std::clamp(int(stretchLength / kTuning.borderStepTapSpacingPx), 4, kTuning.borderStepMaxTaps);
  const double step = 0.5;
  const int n = int(std::lround((inner + outer) / step)) + 1;
  std::vector<cv::Vec3d> mean(static_cast<size_t>(n));
  std::vector<cv::Point2d> middles;
  for (int g = 0; g < stretches; ++g) {
    const cv::Point2d centre = a + (b - a) * ShareAlongSide(g, stretches);
    for (int i = 0; i < n; ++i) {
      cv::Vec3d sum(0, 0, 0);
      for (int tap = 0; tap < taps; ++tap) {
        const double shift = ((tap + 0.5) / taps - 0.5) * stretchLength;
        const cv::Point2d p = centre + along * shift + outward * (-inner + i * step);
        sum += sample_(image_, p.x, p.y);
      }
      mean[size_t(i)] = sum * (1.0 / taps);
    }
    const cv::Vec3d from = (mean[0] + mean[1] + mean[2]) * (1.0 / 3);
    const cv::Vec3d to = (mean[size_t(n - 1)] + mean[size_t(n - 2)] + mean[size_t(n - 3)]) * (1.0 / 3);
    const cv::Vec3d rise = to - from;
    const double contrast = rise.dot(rise);
    if (contrast < kTuning.minBorderTurn * kTuning.minBorderTurn) continue;
    bool monotone = true;
    std::vector<double> share(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      share[size_t(i)] = (mean[size_t(i)] - from).dot(rise) / contrast;
      if (share[size_t(i)] < -kTuning.borderStepStrayShare || share[size_t(i)] > 1 + kTuning.borderStepStrayShare)
        monotone = false;
    }
    if (!monotone) continue;
    // Half-way from either end: noise near the middle may cross it more than
    // once, and the crossings' mean is the step's middle.
    int in = 0, out = n - 1;
    while (in + 1 < n && share[size_t(in + 1)] < 0.5) ++in;
    while (out - 1 >= 0 && share[size_t(out - 1)] >= 0.5) --out;
    auto crossing = [&](int i) {
      const double lo = share[size_t(i)], hi = share[size_t(i + 1)];
      return (i + std::clamp((0.5 - lo) / std::max(1e-9, hi - lo), 0.0, 1.0)) * step;
    };
    if (in + 1 >= n || out < 1) continue;
    const double at = 0.5 * (crossing(in) + crossing(out - 1)) - inner;
    middles.push_back(centre + outward * at);
  }
  return middles;
}

// On a black lid a dark picture's edge may differ from the lid in hue alone,
// by three or four levels that the compressor's half-resolution colour
// spreads over several pixels: no single profile shows a drop there, yet
// averaged along stretches of the side the step into the lid shows, and its
// middle is the print's edge.
bool EdgeFitter::ToLostSideStep(std::array<Line, 4>& lines, size_t k) const {
  return ToLidStep(lines, k, kTuning.lostSideStepReachShare * reach_, kTuning.lostSideStepBeyondPx);
}

// Averaged along stretches, such a side's profiles change most at the outer
// end of that spread, where the colour has nearly reached the lid's: the
// outermost drop lies a pixel or two out, the step's middle at the edge.
bool EdgeFitter::ToAveragedSideStep(std::array<Line, 4>& lines, size_t k) const {
  return ToLidStep(lines, k, kTuning.borderStepReachPx, kTuning.borderStepReachPx);
}

bool EdgeFitter::ToLidStep(std::array<Line, 4>& lines, size_t k, double inner, double beyond) const {
  if (cv::norm(model_.global.bgr) >= kTuning.faintSheetMaxLength) return false;
  const std::optional<SideSpan> span = SpanOf(lines, k);
  if (!span) return false;
  const cv::Point2d a = span->a, b = span->b, along = span->along, outward = span->outward;
  const double length = span->length;
  const cv::Vec3d outside = BandColour(a, b, outward * beyond, BandSamples(length));
  if (!IsBed(outside, (a + b) * 0.5 + outward * beyond)) return false;
  const std::vector<cv::Point2d> middles = StepMiddles(a, b, inner, beyond);
  const size_t least = size_t(std::ceil(kTuning.lostSideStepMinShare * kTuning.borderStepStretches));
  if (middles.size() < least) return false;
  std::vector<double> offsets;
  for (const cv::Point2d& m : middles) offsets.push_back((m - a).dot(outward));
  const double median = Median(offsets);
  double sum = 0;
  size_t agreeing = 0;
  for (double o : offsets)
    if (std::abs(o - median) <= kTuning.lostSideStepAgreementPx) sum += o, ++agreeing;
  if (agreeing < least) return false;
  const double shift = sum / double(agreeing);
  if (shift < -inner || shift > beyond) return false;
  lines[k] = Line{Project(lines[k], a) + outward * shift, along};
  return true;
}

// The first of the steps `mean` (outwards from the picture's edge, `step`
// apart, about `middle`) from `from` on that is no longer darker than the
// sheet there by more than a bed's own variation: past a thickness shadow,
// which spans at most `shadowSteps`; `from` itself where none lies.
int EdgeFitter::BeyondShadow(const std::vector<cv::Vec3d>& mean, int from, const cv::Point2d& middle,
                             const cv::Point2d& outward, double step, int shadowSteps) const {
  const double level = BedMatch();
  for (int i = from; i < std::min(int(mean.size()), from + shadowSteps); ++i)
    if (Luma(SheetAt(middle + outward * (i * step))) - Luma(mean[size_t(i)]) <= level) return i;
  return from;
}

// A white or cream border differs from the bed by a few levels only, far less
// than a pixel's noise, yet along the whole side the average tells them
// apart. From the picture's edge a-b outwards, the mean colour along the side
// stays the border's, uniform from end to end, and then turns to the bed's:
// the width from the picture's edge to that turn, or nothing when beyond the
// edge lies the bed itself, a picture or another print.
std::optional<double> EdgeFitter::BorderWidth(const cv::Point2d& a, const cv::Point2d& b, double shorterSide) const {
  const double length = cv::norm(b - a);
  if (length < 8) return std::nullopt;
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const auto [maxWidth, step] = BorderReachFor(shorterSide);
  // A thickness shadow is at most this many steps wide.
  const int shadowSteps = int(std::ceil(std::max(kTuning.minShadowPx, kTuning.maxShadowShare * length) / step));
  const int m = int(std::ceil(maxWidth / step)) + 8 + shadowSteps;
  const int samples = BandSamples(length);
  std::vector<cv::Vec3d> mean(static_cast<size_t>(m));
  std::vector<double> spread(size_t(m), 0.0);
  // The border's colour just outside the picture's edge, past its blur.
  const int first = std::max(2, int(std::ceil(kTuning.borderStartPx / step)));
  if (first + 4 >= m) return std::nullopt;
  // Most sides end their search within the border or at the bed's first
  // step: the steps are read as the search reaches them, none before `first`.
  int unread = first;
  auto readTo = [&](int last) {
    for (; unread <= std::min(last, m - 1); ++unread)
      mean[size_t(unread)] = BandColour(a, b, outward * (unread * step), samples, &spread[size_t(unread)]);
  };
  auto colourFrom = [&](int j) {
    readTo(j + 2);
    return (mean[size_t(j)] + mean[size_t(j + 1)] + mean[size_t(j + 2)]) * (1.0 / 3);
  };
  cv::Vec3d start = colourFrom(first);
  cv::Vec3d border = start;
  const double narrowest = kTuning.minBorderShare * shorterSide;
  const double uniform = BorderUniformLevels(model_.residualSpread);
  const double settle = 0.5 * kTuning.minBorderContrast;
  int lastBorder = first;  // the outermost step still of the border's colour
  for (int j = first; j + kTuning.bedStepsBeyond + 2 < m; ++j) {
    // Within the narrowest border's width of the picture, and within a
    // compressor's reach of it, the colour still settles from the picture's
    // edge (its blur, the ringing): the border's colour is read again there,
    // and no turn is taken.
    if (j * step < std::max(narrowest, kTuning.borderSettlePx)) {
      start = border = colourFrom(j);
      lastBorder = j;
      continue;
    }
    readTo(j);
    const double away = cv::norm(mean[size_t(j)] - border);
    if (away <= settle) {
      // Still border: as uniform along the side as the bed is.
      if (spread[size_t(j)] > uniform) return std::nullopt;
      lastBorder = j;
      continue;
    }
    // The bed's window lies within a shadow's width past the turn.
    readTo(j + 2 + shadowSteps + kTuning.bedStepsBeyond);
    // The colour has left the border's. Beyond lies the bed: uniform, the
    // sheet's colour there, and clearly apart from the border ...
    // (past the thickness shadow, where the border's edge casts one).
    int bedFrom = BeyondShadow(mean, j + 2, a + (b - a) * 0.5, outward, step, shadowSteps);
    if (bedFrom + kTuning.bedStepsBeyond > m) return std::nullopt;
    // The bed's mean colour over a few steps from `from`, and how far the
    // steps stray from it.
    auto bedWindow = [&](int from, cv::Vec3d* outside) {
      *outside = cv::Vec3d(0, 0, 0);
      for (int i = from; i < from + kTuning.bedStepsBeyond; ++i) *outside += mean[size_t(i)];
      *outside *= 1.0 / kTuning.bedStepsBeyond;
      double stray = 0;
      for (int i = from; i < from + kTuning.bedStepsBeyond; ++i)
        stray = std::max(stray, cv::norm(mean[size_t(i)] - *outside));
      return stray;
    };
    // What lies beyond still changing: the border's own unevenness here, and
    // the turn still to come.
    cv::Vec3d outside;
    double unsettled = bedWindow(bedFrom, &outside);
    // A caption or a neighbour beyond a narrow strip of bed reaches into the
    // steps read; the bed already shows a step nearer the turn.
    if (unsettled > settle) {
      const int nearer = BeyondShadow(mean, j + 1, a + (b - a) * 0.5, outward, step, shadowSteps);
      cv::Vec3d nearOutside;
      const double nearUnsettled = nearer < bedFrom ? bedWindow(nearer, &nearOutside) : unsettled;
      if (nearUnsettled <= settle) bedFrom = nearer, outside = nearOutside, unsettled = nearUnsettled;
    }
    const double contrast = cv::norm(outside - border);
    if (unsettled > settle) {
      // Darker than the border, within a shadow's width of it, is the
      // thickness shadow along the border's edge: blurred and a little tilted
      // against the samples, it is uneven along the side, and the turn goes
      // on through it to the bed.
      const bool inShadow =
          j - lastBorder <= shadowSteps && Luma(border) - Luma(mean[size_t(j)]) > kTuning.minBorderContrast;
      if (spread[size_t(j)] > uniform && !inShadow) return std::nullopt;
      continue;
    }
    for (int i = bedFrom; i < bedFrom + kTuning.bedStepsBeyond; ++i)
      if (spread[size_t(i)] > uniform) return std::nullopt;
    if (contrast < kTuning.minBorderContrast) {
      // A slow drift of the light across a wide frame: the border goes on,
      // but never drifts further than a border's own contrast from where it
      // began, or it would walk across the bed.
      if (cv::norm(mean[size_t(j)] - start) > kTuning.minBorderContrast) return std::nullopt;
      border = mean[size_t(j)];
      lastBorder = j;
      continue;
    }
    // Where little bed shows between a frame near its colour and a
    // neighbour, the lighting surface takes the frame for paper there; the
    // sheet's own colour then tells the bed.
    const cv::Point2d there = a + (b - a) * 0.5 + outward * ((bedFrom + kTuning.bedStepsBeyond / 2) * step);
    if (!IsBed(outside, there)) return std::nullopt;
    // ... reached in one step from the border, not by a drift of the light
    // across the bed.
    int turning = lastBorder + 1;
    while (turning < j && cv::norm(mean[size_t(turning)] - border) <= 0.25 * contrast) ++turning;
    if (cv::norm(mean[size_t(std::min(bedFrom, turning + 2))] - border) < 0.75 * contrast) return std::nullopt;
    // The turn, where the mean is half-way between border and bed.
    int at = j;
    while (at > first && cv::norm(mean[size_t(at)] - border) > 0.5 * contrast) --at;
    while (at + 1 < m && (readTo(at + 1), cv::norm(mean[size_t(at + 1)] - border) <= 0.5 * contrast)) ++at;
    const double width = at * step;
    if (width < kTuning.minBorderShare * shorterSide) return std::nullopt;
    // Where the border's edge casts a shadow the turn is to the shadow, far
    // darker than the bed: half-way to it is the print's edge.
    double turn = contrast;
    for (int i = j; i < bedFrom; ++i) turn = std::max(turn, cv::norm(mean[size_t(i)] - border));
    return RefineBorderWidth(a, b, width, step, border, turn);
  }
  return std::nullopt;
}

// From the picture's edge a-b outwards, the brightness along the side of a
// border and the bed beyond both fading with the lamp's light: the border
// ends where it falls (or rises) faster than the fading about it, by at least
// a border's contrast and clearly more than anywhere else, the steps before
// it and just beyond it as uniform along the side as the bed. The width to
// that step, or nothing.
std::optional<double> EdgeFitter::FadingBorderWidth(const cv::Point2d& a, const cv::Point2d& b,
                                                    double shorterSide) const {
  const double length = cv::norm(b - a);
  if (length < 8) return std::nullopt;
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const auto [maxWidth, step] = BorderReachFor(shorterSide);
  const int reach = kTuning.fadingSlopeSteps;
  const int m = int(std::ceil(maxWidth / step)) + reach + 2;
  const int samples = BandSamples(length);
  const double uniform = BorderUniformLevels(model_.residualSpread);
  std::vector<double> level(size_t(m), 0.0), spread(size_t(m), 0.0);
  for (int j = 0; j < m; ++j)
    level[size_t(j)] = Luma(BandColour(a, b, outward * (j * step), samples, &spread[size_t(j)]));
  // The change over each pair of steps, and that change less the fading's
  // own slope about it (the median change a few steps either side).
  std::vector<double> change(size_t(m), 0.0);
  for (int j = 1; j + 1 < m; ++j) change[size_t(j)] = level[size_t(j + 1)] - level[size_t(j - 1)];
  const int first = int(std::ceil(std::max(kTuning.minBorderShare * shorterSide, kTuning.borderSettlePx) / step));
  const int last = std::min(m - reach - 2, int(std::ceil(maxWidth / step)));
  std::vector<double> excess(size_t(m), 0.0), around;
  for (int j = std::max(first, reach + 1); j <= last; ++j) {
    around.clear();
    for (int i = j - reach; i <= j + reach; ++i)
      if (std::abs(i - j) >= 3) around.push_back(change[size_t(i)]);
    excess[size_t(j)] = change[size_t(j)] - Median(around);
  }
  int best = -1;
  for (int j = std::max(first, reach + 1); j <= last; ++j)
    if (best < 0 || std::abs(excess[size_t(j)]) > std::abs(excess[size_t(best)])) best = j;
  if (best < 0 || std::abs(excess[size_t(best)]) < kTuning.minBorderContrast) return std::nullopt;
  double rival = 0;
  for (int j = std::max(first, reach + 1); j <= last; ++j)
    if (std::abs(j - best) > 3) rival = std::max(rival, std::abs(excess[size_t(j)]));
  if (rival > kTuning.fadingRivalShare * std::abs(excess[size_t(best)])) return std::nullopt;
  for (int j = 2; j <= std::min(m - 1, best + kTuning.bedStepsBeyond); ++j)
    if (std::abs(j - best) > 1 && spread[size_t(j)] > uniform) return std::nullopt;
  // The step's middle, to a fraction of a step.
  std::vector<double> size(excess.size());
  for (size_t j = 0; j < excess.size(); ++j) size[j] = std::abs(excess[j]);
  const double width = PeakOffset(size, best) * step;
  return width < kTuning.minBorderShare * shorterSide ? std::nullopt : std::optional<double>(width);
}

// Whether beyond the picture's edge a-b a border of the colour `border` runs
// out to `width` and ends there: up to it the colour along the side is the
// border's, uniform and apart from the sheet's, and just past it (the edge's
// blur aside) it is clearly something else.
bool EdgeFitter::BorderEndsAt(const cv::Point2d& a, const cv::Point2d& b, double width,
                              const cv::Vec3d& border) const {
  const double length = cv::norm(b - a);
  if (length < 8 || cv::norm(border - model_.global.bgr) < kTuning.minBorderContrast) return false;
  const cv::Point2d outward = cv::Point2d((b - a).y, -(b - a).x) * (1.0 / length);
  const int samples = BandSamples(length);
  const double uniform = BorderUniformLevels(model_.residualSpread);
  auto uniformAt = [&](double d, cv::Vec3d* mean) {
    double spread = 0;
    *mean = BandColour(a, b, outward * d, samples, &spread);
    return spread <= uniform;
  };
  const double from = std::max(kTuning.borderStartPx, kTuning.borderSettlePx), to = width - kTuning.borderStartPx;
  if (to <= from) return false;
  constexpr int kOffsets = 8;
  cv::Vec3d mean;
  for (int o = 0; o < kOffsets; ++o)
    if (!uniformAt(from + (to - from) * o / (kOffsets - 1), &mean) ||
        cv::norm(mean - border) > kTuning.borderSameLevels)
      return false;
  uniformAt(width + kTuning.borderStartPx, &mean);
  return cv::norm(mean - border) >= kTuning.bedMatchLevels;
}

cv::Vec3d EdgeFitter::ColourBeside(const cv::Point2d& a, const cv::Point2d& b, double depth) const {
  const cv::Point2d outward = cv::Point2d((b - a).y, -(b - a).x) * (1.0 / std::max(1e-9, cv::norm(b - a)));
  return BandColour(a, b, outward * depth, BandSamples(cv::norm(b - a)));
}

cv::Vec3d EdgeFitter::BandColour(const cv::Point2d& a, const cv::Point2d& b, const cv::Point2d& shift, int samples,
                                 double* spread) const {
  std::vector<cv::Vec3d> values(spread ? size_t(samples) : 0);
  cv::Vec3d mean(0, 0, 0);
  for (int s = 0; s < samples; ++s) {
    const cv::Point2d p = a + (b - a) * ShareAlongSide(s, samples) + shift;
    const cv::Vec3d v = sample_(image_, p.x, p.y);
    mean += v;
    if (spread) values[size_t(s)] = v;
  }
  mean *= 1.0 / samples;
  if (spread) {
    *spread = 0;
    for (const cv::Vec3d& v : values) *spread += cv::norm(v - mean);
    *spread /= samples;
  }
  return mean;
}

// Whether a-b is a border's outer edge: just inside it the colour is as
// uniform along the side as the bed is, which a picture seldom is, and
// just outside it (past a thickness shadow's width) lies the bed, uniform, of
// the sheet's colour there and clearly apart from the border.
std::optional<cv::Vec3d> EdgeFitter::BorderInside(const cv::Point2d& a, const cv::Point2d& b,
                                                  double shorterSide) const {
  const double length = cv::norm(b - a);
  if (length < 8) return std::nullopt;
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const int samples = BandSamples(length);
  const double uniform = BorderUniformLevels(model_.residualSpread);
  // The band read on either side: as wide as the narrowest border.
  const double band = std::max(2.0, kTuning.minBorderShare * shorterSide);
  const double shadow = std::max(kTuning.minShadowPx, kTuning.maxShadowShare * length);
  // The mean colour along the side over a band from `from` outwards (inwards
  // when negative), or nothing where it is not uniform.
  auto uniformBand = [&](double from, double direction) -> std::optional<cv::Vec3d> {
    constexpr int kOffsets = 4;
    std::vector<cv::Vec3d> means(static_cast<size_t>(kOffsets));
    for (int o = 0; o < kOffsets; ++o) {
      const double d = direction * (from + band * o / (kOffsets - 1));
      double spread = 0;
      means[size_t(o)] = BandColour(a, b, outward * d, samples, &spread);
      if (spread > uniform) return std::nullopt;
    }
    cv::Vec3d mean(0, 0, 0);
    for (const cv::Vec3d& m : means) mean += m * (1.0 / kOffsets);
    for (const cv::Vec3d& m : means)
      if (cv::norm(m - mean) > kTuning.minBorderContrast) return std::nullopt;
    return mean;
  };
  const std::optional<cv::Vec3d> inside = uniformBand(kTuning.borderStartPx, -1.0);
  if (!inside) return std::nullopt;
  const std::optional<cv::Vec3d> outside = uniformBand(kTuning.borderStartPx + shadow, 1.0);
  if (!outside || cv::norm(*outside - *inside) < kTuning.minBorderContrast) return std::nullopt;
  const cv::Point2d there = a + (b - a) * 0.5 + outward * (kTuning.borderStartPx + shadow + band / 2);
  if (cv::norm(*outside - SheetAt(there)) > BedMatch())
    return std::nullopt;
  return inside;
}

// The border's end again, in quarter pixels about where the coarse steps put
// it, with more samples along the side.
double EdgeFitter::RefineBorderWidth(const cv::Point2d& a, const cv::Point2d& b, double width, double step,
                                     const cv::Vec3d& border, double contrast) const {
  const double length = cv::norm(b - a);
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const int samples = std::clamp(int(length / 2), 16, kTuning.borderFineSamples);
  const double fine = 0.25, from = std::max(0.0, width - 2 * step), to = width + 2 * step;
  double previousAway = -1, previousAt = from;
  for (double d = from; d <= to; d += fine) {
    const double away = cv::norm(BandColour(a, b, outward * d, samples) - border);
    if (away > 0.5 * contrast) {
      if (previousAway < 0) return d;
      const double share = std::clamp((0.5 * contrast - previousAway) / std::max(1e-9, away - previousAway), 0.0, 1.0);
      return previousAt + share * fine;
    }
    previousAway = away, previousAt = d;
  }
  return width;
}

// From the picture's edge a-b outwards the mean along the side stays the
// border's, changing no more than the light drifts, out to about `expected`,
// and there turns clearly, by `minTurn` and `turnOverInside` times more than
// anywhere before: to the bed, a shadow, a band or a neighbour. The width to
// the half-way point of that turn; nothing when the turn is not clear or lies
// elsewhere. From a print's outer edge inwards, the turn is to the picture.
// `placeFinely` places the turn to a quarter pixel; without it, to a step,
// enough to tell whether a border is there.
std::optional<double> EdgeFitter::BorderEndNear(const cv::Point2d& a, const cv::Point2d& b, double shorterSide,
                                                double expected, double minTurn, double turnOverInside,
                                                bool placeFinely) const {
  const double length = cv::norm(b - a);
  if (length < 8) return std::nullopt;
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  // Steps as BorderWidth's, finer for a narrow border, so that its width
  // spans enough of them to show the border flat before the turn.
  const double step = std::max(
      0.5, std::min(kTuning.maxBorderShare * shorterSide / kTuning.borderProfileSteps, expected / kTuning.borderMinSteps));
  const double tolerance = std::max(2 * step, kTuning.borderWidthAgreement * expected);
  const int lo = int(std::floor((expected - tolerance) / step)), hi = int(std::ceil((expected + tolerance) / step));
  const int from = std::max({2, int(std::ceil(kTuning.borderStartPx / step)),
                             int(std::ceil(kTuning.minBorderShare * shorterSide / step))});
  if (lo <= from + 2) return std::nullopt;
  const int m = hi + 3;
  const int samples = BandSamples(length);
  // Nothing nearer the edge than `from` is measured, and none of it is read.
  std::vector<cv::Vec3d> mean(static_cast<size_t>(m));
  for (int j = from; j < m; ++j) mean[size_t(j)] = BandColour(a, b, outward * (j * step), samples);
  auto turn = [&](int j) { return cv::norm(mean[size_t(j + 1)] - mean[size_t(j - 1)]); };
  double inside = 0;
  for (int j = from + 1; j < lo; ++j) inside = std::max(inside, turn(j));
  int at = lo;
  for (int j = lo; j <= hi; ++j)
    if (turn(j) > turn(at)) at = j;
  if (turn(at) < std::max(minTurn, turnOverInside * inside)) return std::nullopt;
  // Half-way to what lies just beyond the turn: the shadow where the border's
  // edge casts one, the bed or the neighbour otherwise. Further out the bed
  // may still fall off towards a band, and is no measure of the step.
  const cv::Vec3d border = mean[size_t(at - 2)];
  const double contrast = std::max(cv::norm(mean[size_t(at + 1)] - border), cv::norm(mean[size_t(at + 2)] - border));
  const double width = placeFinely ? RefineBorderWidth(a, b, at * step, step, border, contrast) : at * step;
  if (std::abs(width - expected) > tolerance) return std::nullopt;
  return width;
}

// The side through the edges its profiles found, when enough of them did;
// its support is the share of the profiles whose edge lies on it.
std::optional<EdgeFitter::SideFit> EdgeFitter::SideFitThrough(std::vector<cv::Point2d> edges, int samples) {
  const size_t minimum = std::max<size_t>(6, size_t(samples * kTuning.minSideEvidence));
  const std::optional<Line> line = FitLine(edges, minimum);
  if (!line) return std::nullopt;
  const size_t backing = size_t(std::count_if(edges.begin(), edges.end(), [&](const cv::Point2d& p) {
    return DistanceToLine(*line, p) <= kTuning.supportPx;
  }));
  return SideFit{*line, std::min(1.0, double(backing) / samples), std::move(edges), samples};
}

// A side whose edge is too faint for the profiles of FitSide, a white or
// cream border on a bed of nearly its colour: the side is cut into stretches,
// the colour averaged along each stretch at every offset across it, and the
// outermost clear change of that average towards the sheet's colour is the
// stretch's edge. Averaging hundreds of pixels takes the noise and the grain
// away and leaves the border's few levels of step.
std::optional<EdgeFitter::SideFit> EdgeFitter::FitFaintSide(const cv::Point2d& a, const cv::Point2d& b,
                                                            double reach) const {
  const double length = cv::norm(b - a);
  if (length < 8) return std::nullopt;
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const int stretches = kTuning.faintStretches;
  const double stretchLength = (1 - 2 * kTuning.sideEndShare) * length / stretches;
  const int taps = std::clamp(int(stretchLength / kTuning.faintTapSpacingPx), 4, kTuning.faintMaxTaps);
  const int steps = int(std::ceil(reach * 2));
  const int n = 2 * steps + 1;
  std::vector<std::vector<double>> profiles(size_t(stretches), std::vector<double>(size_t(n), 0.0));
  std::vector<std::vector<Shade>> shades(size_t(stretches), std::vector<Shade>(size_t(n), Shade{}));
  std::vector<double> outerDrops;
  for (int g = 0; g < stretches; ++g) {
    const double t = ShareAlongSide(g, stretches);
    const cv::Point2d centre = a + (b - a) * t;
    const cv::Vec3d sheet = SheetAt(centre + outward * (reach + 2));
    std::vector<double>& profile = profiles[size_t(g)];
    for (int i = 0; i < n; ++i) {
      cv::Vec3d mean(0, 0, 0);
      for (int tap = 0; tap < taps; ++tap) {
        const double shift = ((tap + 0.5) / taps - 0.5) * stretchLength;
        const cv::Point2d p = centre + along * shift + outward * (0.5 * (i - steps));
        mean += sample_(image_, p.x, p.y);
      }
      profile[size_t(i)] = cv::norm(mean * (1.0 / taps) - sheet);
      shades[size_t(g)][size_t(i)] = ShadeAgainst(mean * (1.0 / taps), sheet);
    }
    for (int i = n - n / 4; i + 1 < n; ++i) outerDrops.push_back(std::abs(profile[size_t(i - 1)] - profile[size_t(i + 1)]));
  }
  double noise = 0.25;
  if (!outerDrops.empty()) noise = std::max(noise, Median(outerDrops));
  std::vector<cv::Point2d> edges;
  std::vector<const std::vector<Shade>*> shaded;
  std::vector<int> outers, shadedEdges;
  std::vector<double> edgeAt;
  const double greyLimit = std::max(kTuning.shadowGreyLevels, kTuning.shadowGreySpreads * model_.residualSpread);
  const double shadowDarkness =
      std::min(kTuning.minShadowDarkness, kTuning.darkLidShadowShare * Luma(model_.global.bgr));
  // A black lid's grain averages away to a fraction of paper's, and a grey
  // picture's dark margin steps from it by no more than a couple of levels.
  const double dropFloor =
      cv::norm(model_.global.bgr) < kTuning.faintSheetMaxLength ? kTuning.minFaintDropOnLid : kTuning.minFaintDrop;
  for (int g = 0; g < stretches; ++g) {
    const std::vector<double>& profile = profiles[size_t(g)];
    std::vector<double> drop(size_t(n), 0.0);
    for (int i = 1; i + 1 < n; ++i) drop[size_t(i)] = profile[size_t(i - 1)] - profile[size_t(i + 1)];
    const double needed = std::max(dropFloor, kTuning.edgeOverNoise * noise);
    int outermost = -1;
    for (int i = 1; i + 1 < n; ++i)
      if (drop[size_t(i)] >= needed && drop[size_t(i)] >= drop[size_t(i - 1)] && drop[size_t(i)] >= drop[size_t(i + 1)])
        outermost = i;
    if (outermost < 0) continue;
    // Beyond the edge lies the bed: the average stays near the sheet's colour.
    bool bed = true;
    for (int i = outermost + 3; i < std::min(n, outermost + 3 + kTuning.otherPrintHalfPx); ++i)
      if (profile[size_t(i)] > kTuning.faintBedLevels) bed = false;
    if (!bed) continue;
    const double t = ShareAlongSide(g, stretches);
    edges.push_back(a + (b - a) * t + outward * (0.5 * (PeakOffset(drop, outermost) - steps)));
    if (ShadowJustInside(shades[size_t(g)], outermost, greyLimit, shadowDarkness)) {
      shaded.push_back(&shades[size_t(g)]), outers.push_back(outermost), shadedEdges.push_back(int(edges.size() - 1));
      edgeAt.push_back(t);
    }
  }
  // A thickness shadow on a bed of nearly its colour, a black lid's, shows
  // as faint as the print's edge: the outermost change is then the shadow's
  // soft outer side, and the print's edge lies at its inner side.
  double texture = 0;
  const std::optional<int> common =
      double(shaded.size()) >= kTuning.minShadowShareOfSide * double(edges.size())
          ? CommonShadowStep(shaded, outers, int(2 * std::max(kTuning.minShadowPx, kTuning.maxShadowShare * length)),
                             kTuning.minFaintDrop, &texture)
          : std::nullopt;
  for (size_t i = 0; common && i < shaded.size(); ++i) {
    const int at = outers[i] - *common;
    const double inner = ChangeNear(*shaded[i], at, kTuning.minFaintDrop, texture).value_or(double(at));
    edges[size_t(shadedEdges[i])] = a + (b - a) * edgeAt[i] + outward * (0.5 * (inner - steps));
  }
  const size_t minimum = size_t(std::ceil(stretches * kTuning.minSideEvidence));
  const std::optional<Line> line = FitLine(edges, std::max<size_t>(minimum, 4));
  if (!line) return std::nullopt;
  const size_t backing = size_t(std::count_if(edges.begin(), edges.end(), [&](const cv::Point2d& p) {
    return DistanceToLine(*line, p) <= kTuning.supportPx;
  }));
  SideFit side{*line, double(backing) / stretches, std::move(edges), stretches};
  side.outerEdge = true;
  side.averaged = true;
  if (common) side.shadowPx = 0.5 * *common;
  side.shadowOutside = !common && int(shaded.size()) >= kTuning.minShadowWidths &&
                       double(shaded.size()) >= kTuning.minShadowShareOfSide * double(stretches);
  return side;
}

// Where two prints touch, the side is the seam: along the profiles across it,
// the place where the colour changes most.
std::optional<EdgeFitter::SideFit> EdgeFitter::FitSeam(const cv::Point2d& a, const cv::Point2d& b,
                                                       double reach) const {
  const double length = cv::norm(b - a);
  if (length < 4) return std::nullopt;
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const int samples = ProfilesAlong(length);
  const int steps = int(std::ceil(reach * 2));
  const int n = 2 * steps + 1;
  std::vector<cv::Vec3d> colours(size_t(n), cv::Vec3d(0, 0, 0));
  std::vector<double> change(size_t(n), 0.0);
  std::vector<cv::Point2d> edges;
  for (int s = 0; s < samples; ++s) {
    const double t = ShareAlongSide(s, samples);
    const cv::Point2d base = a + (b - a) * t;
    for (int i = 0; i < n; ++i) {
      cv::Vec3d sum(0, 0, 0);
      for (int tap = -1; tap <= 1; ++tap) {
        const cv::Point2d p = base + outward * (0.5 * (i - steps)) + along * double(tap);
        sum += sample_(image_, p.x, p.y);
      }
      colours[size_t(i)] = sum * (1.0 / 3);
    }
    int best = -1;
    for (int i = 1; i + 1 < n; ++i) {
      change[size_t(i)] = cv::norm(colours[size_t(i + 1)] - colours[size_t(i - 1)]);
      if (best < 0 || change[size_t(i)] > change[size_t(best)]) best = i;
    }
    if (best <= 1 || best >= n - 2 || change[size_t(best)] < kTuning.minEdgeDrop) continue;
    edges.push_back(base + outward * (0.5 * (PeakOffset(change, best) - steps)));
  }
  return SideFitThrough(std::move(edges), samples);
}

std::optional<EdgeFitter::OuterStep> EdgeFitter::OuterStepAcross(const Line& line, const cv::Point2d& a,
                                                                  const cv::Point2d& b, double insidePx) const {
  cv::Point2d pa = Project(line, a), pb = Project(line, b);
  const int half = std::max(8, int(std::ceil(reach_)));  // half-pixel steps each way
  // Only the part of the side the scan holds, across the whole profile, is
  // read: beyond the scan's edge the clamped samples repeat its last line.
  const double margin = 0.5 * half + 1;
  double from = 0, to = 1;
  const cv::Point2d d = pb - pa;
  for (const auto& [start, delta, low, high] :
       {std::array<double, 4>{pa.x, d.x, margin, image_.cols - margin},
        std::array<double, 4>{pa.y, d.y, margin, image_.rows - margin}}) {
    if (std::abs(delta) < 1e-9) {
      if (start < low || start > high) return std::nullopt;
      continue;
    }
    const double t0 = (low - start) / delta, t1 = (high - start) / delta;
    from = std::max(from, std::min(t0, t1));
    to = std::min(to, std::max(t0, t1));
  }
  if (to <= from) return std::nullopt;
  pb = pa + d * to;
  pa = pa + d * from;
  const double length = cv::norm(pb - pa);
  if (length < 8) return std::nullopt;
  const cv::Point2d along = (pb - pa) * (1.0 / length), outward(along.y, -along.x);
  const int samples = BandSamples(length);
  const cv::Vec3d sheet = SheetAt((pa + pb) * 0.5 + outward * (reach_ + 2));
  std::vector<cv::Vec3d> colours(size_t(2 * half + 1));
  std::vector<double> level(size_t(2 * half + 1));
  for (int i = 0; i <= 2 * half; ++i) {
    colours[size_t(i)] = BandColour(pa, pb, outward * (0.5 * (i - half)), samples);
    level[size_t(i)] = std::abs(Luma(colours[size_t(i)]) - Luma(sheet));
  }
  // Brightness, not colour, is what falls across the step: the file's
  // compression keeps colour at half the resolution, so a vivid picture's
  // colour spreads a couple of pixels past its edge and into a shadow
  // beside it, softening a colour step that is sharp in brightness.
  // The step is read from the place furthest from the sheet's brightness within
  // `insidePx` of the line: a shadow is darkest at the print's edge.
  int deepest = half;
  for (int i = std::max(0, half - int(std::ceil(insidePx * 2))); i <= half; ++i)
    if (level[size_t(i)] > level[size_t(deepest)]) deepest = i;
  const double depth = level[size_t(deepest)];
  if (depth <= 0) return std::nullopt;
  // Where the level first falls below a share of that depth going out.
  auto crossing = [&](double share) -> std::optional<double> {
    const double at = share * depth;
    for (int i = deepest; i < 2 * half; ++i) {
      const double l0 = level[size_t(i)], l1 = level[size_t(i + 1)];
      if (l0 >= at && l1 < at) return 0.5 * (i + (l0 - at) / std::max(1e-9, l0 - l1) - half);
    }
    return std::nullopt;
  };
  const std::optional<double> upper = crossing(0.8), middle = crossing(0.5), lower = crossing(0.2);
  if (!upper || !middle || !lower) return std::nullopt;
  const Shade shade = ShadeAgainst(colours[size_t(deepest)], sheet);
  const double picture =
      ShadeAgainst(colours[size_t(std::max(0, deepest - kTuning.shadowBlurReachSteps))], sheet).offGrey;
  return OuterStep{*lower - *upper, *middle, depth, shade.darkness, shade.offGrey, picture};
}

// A thickness shadow's outer side is a fade, a blurred step far softer than
// the print's cut edge, which the scan blurs no more than any other side's;
// the shadow is darkest at the print's edge, where that fade reaches its
// depth. A dark grey picture can pass for a shadow either way: beside a
// picture of the shadow's own shade the shadow shows no inner side, and the
// side found is its outer side; a picture's dark grey stretch just inside a
// cut edge reads as a shadow's run whose outer side is that sharp edge.
void EdgeFitter::PlaceByShadowFade(const Quad& coarse, SideEvidence& evidence) const {
  // On a light sheet a shadow is tens of levels deep, and the profiles show
  // both its sides; on a dark one it is a few levels deep, no deeper than a
  // dark picture's step, and only its fade tells the two apart. Only a side
  // fitted at a faint edge or at a shadow's side is in doubt.
  const double shadowDarkness = kTuning.darkLidShadowShare * Luma(model_.global.bgr);
  if (shadowDarkness >= kTuning.minShadowDarkness ||
      std::none_of(evidence.sides.begin(), evidence.sides.end(),
                   [](const std::optional<SideFit>& side) { return side && side->outerEdge; }))
    return;
  std::array<std::optional<OuterStep>, 4> steps;
  for (size_t k = 0; k < 4; ++k)
    if (evidence.sides[k] && !evidence.alongSeam[k] && !evidence.insideBand[k])
      steps[k] = OuterStepAcross(evidence.sides[k]->line, coarse[k], coarse[(k + 1) % 4], kTuning.shadowFadeInsidePx);
  const double greyLimit = std::max(kTuning.shadowGreyLevels, kTuning.shadowGreySpreads * model_.residualSpread);
  auto sharpestBeside = [&](size_t k) {
    std::optional<double> sharpest;
    for (size_t o = 0; o < 4; ++o)
      if (o != k && steps[o] && (!sharpest || steps[o]->softPx < *sharpest)) sharpest = steps[o]->softPx;
    return sharpest;
  };
  auto greyestBeside = [&](size_t k) {
    std::optional<double> greyest;
    for (size_t o = 0; o < 4; ++o)
      if (o != k && steps[o] && (!greyest || steps[o]->offGrey < *greyest)) greyest = steps[o]->offGrey;
    return greyest;
  };
  // A vivid picture's colour, spread by the compression, tints the shadow
  // beside it, though by much less than the picture's own edge keeps.
  auto shadowFade = [&](const OuterStep& step, size_t k) {
    const std::optional<double> sharpest = sharpestBeside(k);
    if (!sharpest || step.darkness < kTuning.shadowFadeMinShare * Luma(model_.global.bgr) ||
        step.offGrey > std::max(kTuning.shadowFadeGreyShare * greyLimit,
                                kTuning.shadowFadePictureColourShare * step.pictureOffGrey))
      return false;
    if (step.softPx >= kTuning.shadowFadeOverCutEdge * *sharpest) return true;
    // A picture whose own sides step as softly as a shadow fades tells the
    // shadow by its colour instead: the lid's darkened, where the picture's
    // sides show the picture's own.
    return step.softPx >= *sharpest && step.offGrey <= kTuning.shadowFadeGreyOverPicture * *greyestBeside(k);
  };
  // Outwards (positive) or inwards, sheet pixels.
  std::array<double, 4> outward{};
  for (size_t k = 0; k < 4; ++k) {
    const std::optional<SideFit>& side = evidence.sides[k];
    if (!steps[k] || !side->outerEdge) continue;
    const cv::Point2d a = coarse[k], b = coarse[(k + 1) % 4];
    const cv::Point2d normal = cv::Point2d((b - a).y, -(b - a).x) * (1.0 / std::max(1e-9, cv::norm(b - a)));
    if (side->shadowPx) {
      Line outer = side->line;
      outer.point += normal * *side->shadowPx;
      const std::optional<OuterStep> step = OuterStepAcross(outer, a, b, *side->shadowPx);
      // A shadow lightens all the way out from the print's edge: a run that
      // stays dark well past where its outer side's fade would reach is the
      // picture's, and that outer side its cut edge, as is one darker than a
      // shadow, whose cut edge the compressor's colour may soften. How sharp
      // that edge is beside the other sides says less: a bright picture's
      // sides, a shadow along them, step as softly as a shadow's fade.
      const bool pastFade =
          step && *side->shadowPx > kTuning.shadowRunOverFade * kTuning.shadowFadeToDepth * step->softPx;
      if (step && (pastFade || side->deepRun)) outward[k] = *side->shadowPx + step->halfPx;
      continue;
    }
    if (!shadowFade(*steps[k], k)) continue;
    // A side whose neighbour measured the shadow's width was placed by it.
    auto measured = [&](size_t o) { return evidence.sides[o] && evidence.sides[o]->shadowPx; };
    const bool neighbourWidth = side->shadowOutside && (measured((k + 1) % 4) || measured((k + 3) % 4));
    if (!neighbourWidth) outward[k] = std::min(0.0, steps[k]->halfPx - kTuning.shadowFadeToDepth * steps[k]->softPx);
  }
  for (size_t k = 0; k < 4; ++k) {
    if (outward[k] == 0) continue;
    std::optional<SideFit>& side = evidence.sides[k];
    const cv::Point2d a = coarse[k], b = coarse[(k + 1) % 4];
    const cv::Point2d shift = cv::Point2d((b - a).y, -(b - a).x) * (outward[k] / std::max(1e-9, cv::norm(b - a)));
    side->line.point += shift;
    for (cv::Point2d& p : side->edges) p += shift;
    side->shadowOutside = false;
    if (side->shadowPx) side->shadowPx.reset();
    else side->shadowPx = -outward[k];
  }
}

// A print's own thickness shadow lies under its edge, so its inner side is
// the print's sharp edge and its outer side fades into the bed. Seen from a
// print across a narrow gap, another print's shadow is the other way round:
// it fades in from the gap and ends sharply at that print's edge. `line` is
// the shadow's inner side as fitted, a-b the side it was fitted for.
bool EdgeFitter::ShadowOfNeighbour(const Line& line, const cv::Point2d& a, const cv::Point2d& b) const {
  const cv::Point2d pa = Project(line, a), pb = Project(line, b);
  const double length = cv::norm(pb - pa);
  if (length < 4) return false;
  const cv::Point2d along = (pb - pa) * (1.0 / length), outward(along.y, -along.x);
  const int samples = BandSamples(length);
  const int half = std::max(8, int(std::ceil(reach_)));  // half-pixel steps each way
  // Only the fall into the shadow from just inside the line is measured:
  // the steps further in are never read.
  std::vector<double> luma(size_t(2 * half + 1));
  for (int i = half - 5; i <= 2 * half; ++i)
    luma[size_t(i)] = Luma(BandColour(pa, pb, outward * (0.5 * (i - half)), samples));
  // The shadow's darkest place beyond the line, then the steepest fall into
  // it from the inside and the steepest rise out of it.
  int darkest = half;
  for (int i = half; i <= 2 * half; ++i)
    if (luma[size_t(i)] < luma[size_t(darkest)]) darkest = i;
  double fall = 0, rise = 0;
  for (int i = std::max(1, half - 4); i <= darkest && i + 1 <= 2 * half; ++i)
    fall = std::max(fall, luma[size_t(i - 1)] - luma[size_t(i + 1)]);
  for (int i = std::max(1, darkest); i + 1 <= 2 * half; ++i) rise = std::max(rise, luma[size_t(i + 1)] - luma[size_t(i - 1)]);
  if (darkest <= half + 1 || fall >= kTuning.neighbourShadowSharpness * rise) return false;
  // And the gap lies just inside the line: the bed, where a print's own
  // shadow has the print inside it. A white border on a white bed is bed-like
  // too; its shadow falls sharply from it.
  const double sheetLevel = std::max(kTuning.minContrast, 3.0 * model_.residualSpread);
  const cv::Point2d shift = outward * -(kTuning.neighbourGapDepth / std::min(sx_, sy_));
  return cv::norm(BandColour(pa, pb, shift, samples) - SheetAt((pa + pb) * 0.5 + shift)) <=
         kTuning.neighbourGapLevels * sheetLevel;
}

// A side that lies along the scan's own edge belongs to a print running off
// the scan: there is no edge to find, and the side is the scan's edge. A
// band taken away along that edge leaves the side that much further in, and
// the opening rounds it by a pixel more.
std::optional<Line> EdgeFitter::ScanBorder(const cv::Point2d& a, const cv::Point2d& b) const {
  const double w = image_.cols, h = image_.rows;
  // Both ends near the edge and neither far beyond it: the side of a tilted
  // print cut by the edge crosses it instead.
  auto along = [](double at, double edge, double reach) { return std::abs(at - edge) <= reach; };
  auto near = [&](int strip, double scale) { return (2.5 + strip) / scale; };
  const double left = near(strips_[2], sx_), right = near(strips_[3], sx_);
  const double top = near(strips_[0], sy_), bottom = near(strips_[1], sy_);
  if (along(a.x, 0, left) && along(b.x, 0, left)) return Line{{0, 0}, {0, 1}};
  if (along(a.x, w, right) && along(b.x, w, right)) return Line{{w, 0}, {0, 1}};
  if (along(a.y, 0, top) && along(b.y, 0, top)) return Line{{0, 0}, {1, 0}};
  if (along(a.y, h, bottom) && along(b.y, h, bottom)) return Line{{0, h}, {1, 0}};
  return std::nullopt;
}

bool EdgeFitter::WithinBand(const cv::Point2d& a, const cv::Point2d& b) const {
  const double w = image_.cols, h = image_.rows;
  auto inside = [](double p, double q, double limit) { return p <= limit && q <= limit; };
  return (strips_[0] > 0 && inside(a.y, b.y, strips_[0] / sy_)) ||
         (strips_[1] > 0 && inside(h - a.y, h - b.y, strips_[1] / sy_)) ||
         (strips_[2] > 0 && inside(a.x, b.x, strips_[2] / sx_)) ||
         (strips_[3] > 0 && inside(w - a.x, w - b.x, strips_[3] / sx_));
}

// A tilted print running on through a band to the scan's edge: the band cut
// its region square to the scan, and the side left there leans from the
// scan's edge as the print does. The print's side the scan cuts runs at the
// print's angle, not along the scan's edge; it is placed as a side with
// nothing to show, moved out through the band and back onto the scan.
bool EdgeFitter::LeansFromScanEdge(const cv::Point2d& a, const cv::Point2d& b, const Line& border) const {
  const cv::Point2d d = b - a;
  const double length = cv::norm(d);
  if (length < 1) return false;
  const double sine = std::abs(d.x * border.direction.y - d.y * border.direction.x) / length;
  return sine > std::sin(kTuning.bandCutLeanDegrees * 3.14159265358979323846 / 180.0);
}

// A band taken away along the scan's edge (the lamp's fall-off above all,
// which reaches far in) cuts off the part of a print lying in it, and the
// side left at the band's end looks like the scan's edge. Where the print
// ends inside the band, its own edge lies between that side and the scan's
// edge, straight and backed along nearly all its length: the band darkens
// the print and the bed alike, and the step between them stays.
std::optional<EdgeFitter::SideFit> EdgeFitter::FitInsideBand(const cv::Point2d& a, const cv::Point2d& b,
                                                             const Line& border) const {
  const bool vertical = std::abs(border.direction.x) < 0.5;
  const size_t edge = vertical ? (border.point.x == 0 ? 2 : 3) : (border.point.y == 0 ? 0 : 1);
  if (strips_[edge] == 0) return std::nullopt;
  const double scale = vertical ? sx_ : sy_;
  const double reach = std::max(DistanceToLine(border, a), DistanceToLine(border, b)) + 1.0 / scale;
  std::optional<SideFit> side = FitFarOut(a, b, std::max(reach, kTuning.wideReachFactor * reach_));
  if (!side || side->support < kTuning.insideScanEdgeSupport) return std::nullopt;
  // An edge at the scan's own edge is the scan's: the print runs off there.
  const double scanEdgePx = kTuning.bandScanEdgePx / scale;
  if (DistanceToLine(border, Project(side->line, a)) <= scanEdgePx ||
      DistanceToLine(border, Project(side->line, b)) <= scanEdgePx)
    return std::nullopt;
  return side;
}

// Profiles reaching far across the side take their sheet colour far out, and
// the lamp's fall-off, steep in a band, shades the bed between: the edge
// found there is looked at again from nearby, as every side is.
std::optional<EdgeFitter::SideFit> EdgeFitter::FitFarOut(const cv::Point2d& a, const cv::Point2d& b,
                                                         double reach) const {
  std::optional<SideFit> side = FitSide(a, b, reach);
  if (!side || side->support < kTuning.minSideSupport || reach <= reach_) return side;
  std::optional<SideFit> near = FitSide(Project(side->line, a), Project(side->line, b), reach_);
  if (near && near->support > side->support) return near;
  return side;
}

// A tilted print's side that a band along the scan's edge cut, with nothing
// to show where the region ends: the band took the part of the print lying in
// it, and the print's own edge may lie anywhere out to the scan's edge. The
// band darkens print and bed alike, so the step between them shows there
// along most of the side, where a print running off the scan shows only its
// picture's scattered texture.
std::optional<EdgeFitter::SideFit> EdgeFitter::FitBeforeBand(const cv::Point2d& a, const cv::Point2d& b) const {
  const std::optional<FacedBand> faced = BandFaced(a, b);
  if (!faced) return std::nullopt;
  const auto& [outward, edge, fromA, fromB, across, scale] = *faced;
  // The profiles run from just inside the region's end out to the scan's
  // edge: further in lies the picture, whose own edges are no side.
  const double out = std::max(fromA, fromB) / std::max(across, 0.5) + 1.0 / scale;
  const double shift = 0.5 * (out - reach_);
  std::optional<SideFit> side = FitFarOut(a + outward * shift, b + outward * shift, 0.5 * (out + reach_));
  if (!side || side->support < kTuning.bandSideSupport) return std::nullopt;
  if (std::optional<SideFit> inner = InnerOfShadowRuns(*side, -outward)) side = std::move(inner);
  const double scanEdgePx = kTuning.bandScanEdgePx / scale;
  auto fromEdge = [&](const cv::Point2d& p) {
    return edge == 2 ? p.x : edge == 3 ? image_.cols - p.x : edge == 0 ? p.y : image_.rows - p.y;
  };
  if (fromEdge(Project(side->line, a)) <= scanEdgePx || fromEdge(Project(side->line, b)) <= scanEdgePx)
    return std::nullopt;
  // Nearer the region's end, or inside it, the side's own search saw it and
  // found no edge there: an edge found further in is the picture's.
  if ((Project(side->line, a) - a).dot(outward) < reach_ || (Project(side->line, b) - b).dot(outward) < reach_)
    return std::nullopt;
  return side;
}

// Beside a washed-out sky in a band the drop found is the thickness shadow's
// outer side, and beside the rest of the picture the print's own edge: the
// side's edges lie in two runs a shadow's width apart, and the line through
// both leans between them. The inner run is the print's edge.
std::optional<EdgeFitter::SideFit> EdgeFitter::InnerOfShadowRuns(const SideFit& side, const cv::Point2d& inward) {
  if (!side.shadowPx || side.support >= kTuning.insideScanEdgeSupport) return std::nullopt;
  // A fitted side leans from the coarse one by tenths of a degree, which
  // over its length mixes the runs: depths are read square to each line.
  auto normal = [&](const Line& line) {
    const cv::Point2d n(-line.direction.y, line.direction.x);
    return n.dot(inward) < 0 ? -n : n;
  };
  std::vector<cv::Point2d> inner, outer;
  for (const cv::Point2d& e : side.edges)
    ((e - side.line.point).dot(normal(side.line)) > 0 ? inner : outer).push_back(e);
  const double least = kTuning.minSideSupport * side.samples;
  if (double(inner.size()) < least || double(outer.size()) < least) return std::nullopt;
  std::optional<SideFit> fit = SideFitThrough(std::move(inner), side.samples);
  if (!fit) return std::nullopt;
  std::vector<double> apart;
  for (const cv::Point2d& e : outer) apart.push_back((fit->line.point - e).dot(normal(fit->line)));
  const double width = *side.shadowPx, spread = Median(apart) - width;
  if (std::abs(spread) > std::max(kTuning.supportPx, kTuning.shadowWidthAgreement * width)) return std::nullopt;
  fit->outerEdge = side.outerEdge;
  fit->shadowPx = side.shadowPx;
  return fit;
}

cv::Vec3d EdgeFitter::SheetAt(const cv::Point2d& p) const {
  const int x = std::clamp(int(p.x * sx_), 0, model_.surface.cols - 1);
  const int y = std::clamp(int(p.y * sy_), 0, model_.surface.rows - 1);
  const cv::Vec3f s = model_.surface.at<cv::Vec3f>(y, x);
  return {s[0], s[1], s[2]};
}

double EdgeFitter::BedMatch() const { return std::max(kTuning.bedMatchLevels, 3 * model_.residualSpread); }

bool EdgeFitter::IsBed(const cv::Vec3d& colour, const cv::Point2d& at) const {
  return std::min(cv::norm(colour - SheetAt(at)), cv::norm(colour - model_.global.bgr)) <= BedMatch();
}

std::optional<EdgeFitter::SideFit> EdgeFitter::OwnEdgeBeforeGap(const cv::Point2d& a, const cv::Point2d& b,
                                                                const Line& seam) const {
  const cv::Point2d pa = Project(seam, a), pb = Project(seam, b);
  const double length = cv::norm(pb - pa);
  if (length < 8) return std::nullopt;
  const cv::Point2d along = (pb - pa) * (1.0 / length);
  const cv::Point2d inward(-along.y, along.x);
  double spread = 0;
  const cv::Point2d probe = inward * kTuning.seamGapProbePx;
  const cv::Vec3d gap = BandColour(pa, pb, probe, BandSamples(length), &spread);
  const cv::Point2d middle = (pa + pb) * 0.5 + probe;
  if (spread > BorderUniformLevels(model_.residualSpread) || !IsBed(gap, middle)) return std::nullopt;
  // The profiles end at the gap, where the neighbour begins: no bed of any
  // width lies at their outer end to tell the noise by, and the sheet's own
  // spread stands in for it.
  const cv::Point2d in = inward * (reach_ + 1);
  std::optional<SideFit> own = FitSide(pa + in, pb + in, reach_, model_.residualSpread);
  // A print's own edge is a thickness shadow's inner side, a gap's width in
  // from the seam; a white border's picture edge further in is no such edge.
  if (!own || !own->shadowPx || own->support < kTuning.minSideSupport) return std::nullopt;
  for (const cv::Point2d& end : {pa, pb}) {
    const double depth = (end - Project(own->line, end)).dot(-inward);
    if (depth < kTuning.seamGapProbePx || depth > reach_) return std::nullopt;
  }
  return own;
}

// Along the outward normal at points spread over the side, the outermost
// place where the distance from the sheet's colour drops clearly: the print's
// own edge, not the stronger edge of the picture inside a white border.
// Profiles are sampled every half pixel, averaged over three taps along the
// side, and the drop is taken over one pixel.
std::optional<EdgeFitter::SideFit> EdgeFitter::FitSide(const cv::Point2d& a, const cv::Point2d& b, double reach,
                                                       double bedNoise) const {
  const double length = cv::norm(b - a);
  if (length < 4) return std::nullopt;
  const cv::Point2d along = (b - a) * (1.0 / length);
  const cv::Point2d outward(along.y, -along.x);
  const int samples = ProfilesAlong(length);
  const int steps = int(std::ceil(reach * 2));
  const int n = 2 * steps + 1;
  std::vector<std::vector<double>> drops(size_t(samples), std::vector<double>(size_t(n), 0.0));
  std::vector<std::vector<double>> profiles(size_t(samples), std::vector<double>(size_t(n), 0.0));
  std::vector<cv::Point2d> bases(static_cast<size_t>(samples));
  std::vector<double> sheetLuma(static_cast<size_t>(samples));
  std::vector<double> outerDrops;
  std::vector<double> profile(static_cast<size_t>(n));
  // Brightness against the sheet's, along the same profiles: a print's
  // thickness shadow is darker than the sheet on both of its sides.
  std::vector<std::vector<Shade>> shades(size_t(samples), std::vector<Shade>(size_t(n), Shade{}));
  for (int s = 0; s < samples; ++s) {
    const double t = ShareAlongSide(s, samples);
    const cv::Point2d base = a + (b - a) * t;
    bases[size_t(s)] = base;
    const cv::Vec3d sheet = SheetAt(base + outward * (reach + 2));
    sheetLuma[size_t(s)] = Luma(sheet);
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      cv::Vec3d mean(0, 0, 0);
      for (int tap = -1; tap <= 1; ++tap) {
        const cv::Point2d p = base + outward * (0.5 * (i - steps)) + along * double(tap);
        const cv::Vec3d colour = sample_(image_, p.x, p.y);
        sum += cv::norm(colour - sheet);
        mean += colour;
      }
      profile[size_t(i)] = sum / 3;
      shades[size_t(s)][size_t(i)] = ShadeAgainst(mean * (1.0 / 3), sheet);
    }
    // Beyond the scan's edge there is nothing to see: no drop is taken there,
    // nor closer to it than a pixel, where the clamped samples repeat.
    int lastInside = -1;
    for (int i = 0; i < n; ++i) {
      const cv::Point2d p = base + outward * (0.5 * (i - steps));
      if (p.x >= 0 && p.y >= 0 && p.x <= image_.cols && p.y <= image_.rows) lastInside = i;
      else break;
    }
    for (int i = 1; i + 1 < n; ++i)
      drops[size_t(s)][size_t(i)] = i + 2 <= lastInside ? profile[size_t(i - 1)] - profile[size_t(i + 1)] : 0.0;
    profiles[size_t(s)] = profile;
    for (int i = n - n / 4; i + 1 < n; ++i) outerDrops.push_back(std::abs(drops[size_t(s)][size_t(i)]));
  }
  double noise = std::max(1.0, bedNoise);
  if (bedNoise <= 0 && !outerDrops.empty()) {
    std::nth_element(outerDrops.begin(), outerDrops.begin() + std::ptrdiff_t(outerDrops.size() / 2), outerDrops.end());
    noise = std::max(1.0, outerDrops[outerDrops.size() / 2]);
  }

  // Beyond a place where the profile comes back to the sheet and then rises
  // again lies something else, another print across a narrow gap, and no
  // drop there belongs to this side.
  const double sheetLevel = std::max(kTuning.minContrast, 3.0 * model_.residualSpread);
  const int shadowHalfPx = int(2 * std::max(kTuning.minShadowPx, kTuning.maxShadowShare * length));
  const double greyLimit = std::max(kTuning.shadowGreyLevels, kTuning.shadowGreySpreads * model_.residualSpread);
  // A shadow takes a share of the light: on a black lid it is a few levels
  // deep, yet as clear beside the print's edge against the lid's still grain.
  const double shadowBeyondDarkness =
      std::min(kTuning.minShadowDarkness, kTuning.darkLidShadowShare * Luma(model_.global.bgr));
  struct Found {
    int sample;
    double outer;                        // the outermost drop, in profile steps
    int outerIndex;                      // ... the step it peaks at
    std::optional<double> insideShadow;  // the print's edge inside a shadow there
    bool darkInside;                     // shadow-like inwards for longer than a shadow
    bool shadowBeyond;                   // the outermost drop is the print's edge, the shadow outside it
  };
  std::vector<Found> found;
  std::vector<cv::Point2d> edges;
  for (int s = 0; s < samples; ++s) {
    const std::vector<double>& drop = drops[size_t(s)];
    const std::vector<double>& level = profiles[size_t(s)];
    const double strongest = *std::max_element(drop.begin(), drop.end());
    const double needed =
        std::max({kTuning.minEdgeDrop, kTuning.edgeOverNoise * noise, kTuning.edgeOfStrongest * strongest});
    // A thin rise and fall is the shadow along a white border's own edge; a
    // rise that stays up is something else.
    auto staysUp = [&](int from) {
      for (int j = from; j < std::min(n, from + kTuning.otherPrintHalfPx); ++j)
        if (level[size_t(j)] <= sheetLevel) return false;
      return true;
    };
    int limit = n - 1;
    for (int i = steps + 1; i + 1 < n; ++i)
      if (drop[size_t(i)] <= -needed && level[size_t(i - 1)] <= sheetLevel && staysUp(i + 1)) {
        limit = i;
        break;
      }
    // The outermost drop before the limit: the print's own edge, not the
    // stronger edge of the picture inside a white border.
    int outermost = -1;
    for (int i = 1; i < limit && i + 1 < n; ++i)
      if (drop[size_t(i)] >= needed && drop[size_t(i)] >= drop[size_t(i - 1)] && drop[size_t(i)] >= drop[size_t(i + 1)])
        outermost = i;
    if (outermost < 0) continue;
    bool greyPastShadow = false;
    std::optional<double> inside =
        InsideShadow(shades[size_t(s)], outermost, shadowHalfPx, greyLimit, &greyPastShadow);
    if (SharpDrop(level, drop, outermost)) inside.reset(), greyPastShadow = false;
    found.push_back({s, PeakOffset(drop, outermost), outermost, inside, greyPastShadow,
                     ShadowBeyond(shades[size_t(s)], outermost, greyLimit, shadowBeyondDarkness)});
  }
  // A shadow runs along the whole side at one width; where the picture
  // inside is as dark and grey as the shadow its inner side does not show:
  // those profiles neither show the shadow nor speak against it, and the
  // shadow is taken to be as wide there as elsewhere.
  // Where the shadow's soft outer side shows no drop, the one found is the
  // print's edge with the shadow beyond it: that profile shows the shadow too.
  std::vector<double> widths;
  size_t darkInside = 0, beyond = 0;
  auto widthAlongSide = [&]() -> std::optional<double> {
    widths.clear();
    darkInside = beyond = 0;
    for (const Found& f : found) {
      if (f.insideShadow) widths.push_back(f.outer - *f.insideShadow);
      if (!f.insideShadow && f.darkInside) ++darkInside;
      else if (!f.insideShadow && f.shadowBeyond) ++beyond;
    }
    if (int(widths.size()) >= kTuning.minShadowWidths &&
        double(widths.size() + beyond) >= kTuning.minSideEvidence * double(found.size()) &&
        double(widths.size() + beyond) >= kTuning.minShadowShareOfSide * double(found.size() - darkInside)) {
      std::nth_element(widths.begin(), widths.begin() + std::ptrdiff_t(widths.size() / 2), widths.end());
      const double median = widths[widths.size() / 2];
      std::vector<double> deviations;
      for (double w : widths) deviations.push_back(std::abs(w - median));
      std::nth_element(deviations.begin(), deviations.begin() + std::ptrdiff_t(deviations.size() / 2), deviations.end());
      if (deviations[deviations.size() / 2] <= std::max(1.0, kTuning.shadowWidthSpread * median)) return median;
    }
    return std::nullopt;
  };
  std::optional<double> shadowWidth = widthAlongSide();
  // Where just inside most of the outermost drops lies the sheet's colour
  // darkened, the shadow's inner side is where the profiles change together:
  // beside a picture as dark and grey as the shadow, the profiles' own runs
  // give no width, or one that ends inside the picture.
  std::vector<const std::vector<Shade>*> shaded;
  std::vector<int> outers;
  std::vector<bool> inShadow;
  for (const Found& f : found) {
    const std::vector<Shade>& profile = shades[size_t(f.sample)];
    inShadow.push_back(ShadowJustInside(profile, f.outerIndex, greyLimit, kTuning.minShadowDarkness));
    if (inShadow.back()) shaded.push_back(&profile), outers.push_back(f.outerIndex);
  }
  double texture = 0;
  const std::optional<int> common = double(shaded.size()) >= kTuning.minShadowShareOfSide * double(found.size())
                                        ? CommonShadowStep(shaded, outers, shadowHalfPx, kTuning.minEdgeDrop, &texture)
                                        : std::nullopt;
  if (common && (!shadowWidth || std::abs(*shadowWidth - *common) >
                                     std::max(2.0, kTuning.shadowWidthAgreement * *shadowWidth))) {
    for (size_t i = 0; i < found.size(); ++i) {
      if (!inShadow[i]) continue;
      const std::vector<Shade>& profile = shades[size_t(found[i].sample)];
      found[i].insideShadow = ChangeNear(profile, found[i].outerIndex - *common, kTuning.minEdgeDrop, texture);
      found[i].darkInside = false;
    }
    shadowWidth = widthAlongSide();
  }
  // The shadow's outer side is soft, more so the finer the scan, and where
  // it lies wanders by a pixel or two; its inner side is the print's sharp
  // edge. Where enough profiles show that edge at about the shadow's width
  // from the outer side, the side is fitted through those alone.
  const double widthTolerance = shadowWidth ? std::max(2.0, kTuning.shadowWidthAgreement * *shadowWidth) : 0.0;
  auto agreesWithShadow = [&](const Found& f) {
    return f.insideShadow && std::abs(f.outer - *f.insideShadow - *shadowWidth) <= widthTolerance;
  };
  const bool insidesSuffice =
      shadowWidth && double(std::count_if(found.begin(), found.end(), agreesWithShadow)) >=
                         std::max(6.0, kTuning.minSideEvidence * samples);
  for (const Found& f : found) {
    double at = f.outer;
    if (insidesSuffice) {
      if (!agreesWithShadow(f)) continue;
      at = *f.insideShadow;
    } else if (shadowWidth) {
      const bool agrees = agreesWithShadow(f);
      // Where the print's own edge is the stronger, the shadow's soft outer
      // side shows no drop, and the drop found is the print's edge itself.
      if (agrees) at = *f.insideShadow;
      else if (!f.shadowBeyond) at = f.outer - *shadowWidth;
    }
    edges.push_back(bases[size_t(f.sample)] + outward * (0.5 * (at - steps)));
    // Where only some profiles show a shadow's inner side, that side is a
    // candidate too: it lies where the other profiles found the print's edge.
    if (!shadowWidth && f.insideShadow)
      edges.push_back(bases[size_t(f.sample)] + outward * (0.5 * (*f.insideShadow - steps)));
  }
  std::optional<SideFit> side = SideFitThrough(std::move(edges), samples);
  if (side) side->outerEdge = shadowWidth.has_value();
  if (side && shadowWidth) side->shadowPx = 0.5 * *shadowWidth;
  // A shadow takes only a share of the light, at its darkest too: on a black
  // lid, where a shadow is a few levels deep, a run that typically takes
  // more, a pixel clear of the print's edge, is a dark grey stretch of the
  // picture beside its cut edge. As few profiles as give no width of their
  // own say nothing of it.
  if (side && shadowWidth && shadowBeyondDarkness < kTuning.minShadowDarkness) {
    std::vector<double> deepest;
    for (const Found& f : found) {
      if (!agreesWithShadow(f)) continue;
      double darkest = 0;
      for (int i = std::max(0, int(std::ceil(*f.insideShadow)) + 2); i <= f.outerIndex; ++i)
        darkest = std::max(darkest, shades[size_t(f.sample)][size_t(i)].darkness);
      deepest.push_back(darkest / std::max(1.0, sheetLuma[size_t(f.sample)]));
    }
    side->deepRun = int(deepest.size()) >= kTuning.minShadowWidths && Median(deepest) > kTuning.shadowMaxDepthShare;
  }
  // A shadow's inner side is the print's straight edge. Inner ends that agree
  // in width yet scatter about their line are a textured picture's, as dark
  // and grey as a shadow, inside an edge with no shadow.
  if (side && insidesSuffice && side->support < kTuning.minShadowSideSupport) {
    std::vector<cv::Point2d> outer;
    for (const Found& f : found) {
      outer.push_back(bases[size_t(f.sample)] + outward * (0.5 * (f.outer - steps)));
      if (f.insideShadow) outer.push_back(bases[size_t(f.sample)] + outward * (0.5 * (*f.insideShadow - steps)));
    }
    side = SideFitThrough(std::move(outer), samples);
  }
  return side;
}

}  // namespace sheetsplit::internal
