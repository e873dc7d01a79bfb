// A detection held against a composed sheet's truth, print by print, the way a
// person would judge the files the run writes: the right prints, each the right
// size, level, and showing the print's own pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/compose/compose_internal.h"

namespace sheetsplit::compose {
namespace {

cv::Point2d CentreOf(const Quad& q) { return (q[0] + q[1] + q[2] + q[3]) * 0.25; }

bool Contains(const Quad& q, const cv::Point2d& p) {
  const std::vector<cv::Point2f> polygon(q.begin(), q.end());
  return cv::pointPolygonTest(polygon, cv::Point2f(p), false) >= 0;
}

// The centre of the part of the print that lies on the scan.
cv::Point2d VisibleCentre(const ComposedPrint& p) {
  const Frame f{p.centre, p.sizePx, p.angleDegrees};
  return ToSheet(f, {p.inside.x + p.inside.width / 2, p.inside.y + p.inside.height / 2});
}

double Psnr(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  difference.convertTo(difference, CV_64F);
  const cv::Scalar mean = cv::mean(difference.mul(difference));
  const double mse = (mean[0] + mean[1] + mean[2]) / 3;
  return mse <= 1e-12 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool IsCut(const ComposedPrint& p, Side s) {
  return std::find(p.cutSides.begin(), p.cutSides.end(), s) != p.cutSides.end();
}

// How far a detected length lies outside what is right: the true length, or
// for a cut axis anything from the part wholly on the scan to all of the print
// the scan shows.
double LengthError(double detected, double exact, double shortest, double longest, bool cut) {
  if (!cut) return detected - exact;
  if (detected < shortest) return detected - shortest;
  if (detected > longest) return detected - longest;
  return 0;
}

// Interior PSNR of the crop against the ideal. The crop's first column is the
// print's left side, or, when the left side is cut and the right is not, its
// last column but one is the print's right side (the crop carries one pixel
// past the right and bottom sides); rows likewise.
double CropPsnr(const cv::Mat& crop, const ComposedPrint& p, double marginShare) {
  const cv::Mat& ideal = p.ideal;
  const double offU = IsCut(p, Side::kLeft) && !IsCut(p, Side::kRight) ? ideal.cols - (crop.cols - 1) : 0;
  const double offV = IsCut(p, Side::kTop) && !IsCut(p, Side::kBottom) ? ideal.rows - (crop.rows - 1) : 0;
  const int m = std::max(3, int(std::min(p.inside.width, p.inside.height) * marginShare));
  const int u0 = int(std::ceil(std::max(p.inside.x, offU))) + m;
  const int v0 = int(std::ceil(std::max(p.inside.y, offV))) + m;
  const int u1 = int(std::floor(std::min(p.inside.x + p.inside.width, offU + crop.cols))) - m;
  const int v1 = int(std::floor(std::min(p.inside.y + p.inside.height, offV + crop.rows))) - m;
  if (u1 - u0 < 8 || v1 - v0 < 8) return 0;
  const cv::Rect want(u0, v0, u1 - u0, v1 - v0);
  const cv::Rect got(u0 - int(offU), v0 - int(offV), want.width, want.height);
  if ((got & cv::Rect(0, 0, crop.cols, crop.rows)) != got || (want & cv::Rect(0, 0, ideal.cols, ideal.rows)) != want)
    return 0;
  return Psnr(crop(got), ideal(want));
}

std::string Signed(double v, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%+.2f %s", v, unit);
  return text;
}

PrintVerdict JudgeOne(const ComposedSheet& sheet, int printIndex, int detection, const CropRectangle& crop,
                      const Quad& outline, const JudgeLimits& limits) {
  const ComposedPrint& p = sheet.prints[size_t(printIndex)];
  PrintVerdict v;
  v.print = printIndex;
  v.detection = detection;
  // The truth's own rectangle, not the plug-in's crop of its corners: those
  // of a print running off the scan lie at negative coordinates, which the
  // plug-in's crop does not take.
  const double tolerance = limits.SizeTolerancePx(sheet.dpi);
  const double width = std::abs(crop.right - crop.left) - 1, height = std::abs(crop.bottom - crop.top) - 1;
  v.widthErrorPx = LengthError(width, p.sizePx.width, p.inside.width, p.reach.width,
                               IsCut(p, Side::kLeft) || IsCut(p, Side::kRight));
  v.heightErrorPx = LengthError(height, p.sizePx.height, p.inside.height, p.reach.height,
                                IsCut(p, Side::kTop) || IsCut(p, Side::kBottom));
  v.angleErrorDegrees = crop.angleDegrees - p.angleDegrees;
  const cv::Mat cut = CropTurned(sheet.image, crop, cv::Scalar::all(0));
  v.psnrDb = cut.empty() ? 0 : CropPsnr(cut, p, limits.interiorMargin);
  // The true corners against the detected outline, but for those on a side
  // the scan cuts: that side may lie anywhere in its range.
  const std::vector<cv::Point2f> polygon(outline.begin(), outline.end());
  const Side sidesOf[4][2] = {{Side::kTop, Side::kLeft}, {Side::kTop, Side::kRight},
                              {Side::kBottom, Side::kRight}, {Side::kBottom, Side::kLeft}};
  for (size_t k = 0; k < 4; ++k)
    if (!IsCut(p, sidesOf[k][0]) && !IsCut(p, sidesOf[k][1]))
      v.sideErrorPx = std::max(v.sideErrorPx, std::abs(cv::pointPolygonTest(polygon, cv::Point2f(p.corners[k]), true)));

  std::string reason;
  const auto add = [&](const std::string& part) { reason += (reason.empty() ? "" : ", ") + part; };
  if (std::abs(v.widthErrorPx) > tolerance) add("width " + Signed(v.widthErrorPx, "px"));
  if (std::abs(v.heightErrorPx) > tolerance) add("height " + Signed(v.heightErrorPx, "px"));
  if (std::abs(v.angleErrorDegrees) > limits.angleDegrees) add("angle " + Signed(v.angleErrorDegrees, "deg"));
  if (v.sideErrorPx > tolerance) add("corner " + Signed(v.sideErrorPx, "px").substr(1) + " off");
  if (v.psnrDb < limits.minPsnrDb) {
    char text[48];
    std::snprintf(text, sizeof text, "PSNR %.1f dB", v.psnrDb);
    add(text);
  }
  v.right = reason.empty();
  v.reason = v.right ? "right" : reason;
  return v;
}

}  // namespace

CropRectangle CropForQuad(const Quad& detected) {
  constexpr double kDegrees = 180.0 / kPi;
  int step = 0;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d from = detected[size_t((i + 3) % 4)], to = detected[size_t((i + 2) % 4)];
    const double angle = -std::atan2(to.y - from.y, to.x - from.x) * kDegrees;
    if (angle >= -45 && angle <= 45) {
      step = i;
      break;
    }
  }
  Quad r;
  for (int k = 0; k < 4; ++k) r[size_t(k)] = detected[size_t((k + step) % 4)];
  const double theta = -std::atan2(r[2].y - r[3].y, r[2].x - r[3].x) * kDegrees;
  const cv::Point2d centre = (r[0] + r[2]) * 0.5;
  // The plug-in's turn, (x, y) -> (x cos - y sin, x sin + y cos); it keeps the
  // first corner off negative coordinates before turning it.
  const double c = std::cos(theta / kDegrees), s = std::sin(theta / kDegrees);
  const auto turn = [&](cv::Point2d p) {
    const cv::Point2d d = p - centre;
    return centre + cv::Point2d(d.x * c - d.y * s, d.x * s + d.y * c);
  };
  cv::Point2d first = r[0];
  first.x = std::max(0.0, first.x);
  first.y = std::max(0.0, first.y);
  const cv::Point2d a = turn(first), b = turn(r[2]);
  return {a.y, a.x, b.y + 1, b.x + 1, theta};
}

int SheetVerdict::Right() const {
  return int(std::count_if(prints.begin(), prints.end(), [](const PrintVerdict& v) { return v.right; }));
}

namespace {

// Matching first: a detection over the middle of two prints has merged them;
// otherwise each print takes the detection centred on it nearest its centre.
SheetVerdict JudgeAgainst(const ComposedSheet& sheet, const std::vector<CropRectangle>& crops,
                          const std::vector<Quad>& outlines, const JudgeLimits& limits) {
  SheetVerdict verdict;
  const size_t n = sheet.prints.size();
  std::vector<std::vector<int>> covers(crops.size());
  for (size_t k = 0; k < crops.size(); ++k)
    for (size_t i = 0; i < n; ++i)
      if (Contains(outlines[k], VisibleCentre(sheet.prints[i]))) covers[k].push_back(int(i));
  std::vector<int> best(n, -1), mergedInto(n, -1);
  std::vector<bool> used(crops.size(), false);
  for (size_t k = 0; k < crops.size(); ++k) {
    if (covers[k].size() >= 2) {
      for (int i : covers[k]) mergedInto[size_t(i)] = int(k);
      used[k] = true;
      continue;
    }
    const cv::Point2d centre = CentreOf(outlines[k]);
    for (size_t i = 0; i < n; ++i) {
      if (!Contains(sheet.prints[i].corners, centre)) continue;
      const cv::Point2d want = VisibleCentre(sheet.prints[i]);
      if (best[i] < 0 || cv::norm(centre - want) < cv::norm(CentreOf(outlines[size_t(best[i])]) - want)) best[i] = int(k);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (mergedInto[i] >= 0) {
      PrintVerdict v;
      v.print = int(i);
      v.detection = mergedInto[i];
      std::string with;
      for (int j : covers[size_t(mergedInto[i])])
        if (j != int(i)) with += (with.empty() ? "" : " and ") + std::to_string(j + 1);
      v.reason = "merged with print " + with;
      verdict.prints.push_back(v);
      continue;
    }
    if (best[i] < 0) {
      PrintVerdict v;
      v.print = int(i);
      v.reason = "missed";
      verdict.prints.push_back(v);
      continue;
    }
    used[size_t(best[i])] = true;
    verdict.prints.push_back(JudgeOne(sheet, int(i), best[i], crops[size_t(best[i])], outlines[size_t(best[i])], limits));
  }
  for (size_t k = 0; k < crops.size(); ++k)
    if (!used[k]) verdict.extraDetections.push_back(int(k));
  return verdict;
}

}  // namespace

SheetVerdict JudgeCrops(const ComposedSheet& sheet, const std::vector<CropRectangle>& crops, const JudgeLimits& limits) {
  std::vector<Quad> outlines;
  for (const CropRectangle& c : crops) {
    CropRectangle without = c;  // the outline the crop stands for, without its extra pixel
    without.right -= 1;
    without.bottom -= 1;
    outlines.push_back(TurnedCorners(without));
  }
  return JudgeAgainst(sheet, crops, outlines, limits);
}

SheetVerdict JudgeDetection(const ComposedSheet& sheet, const std::vector<Quad>& detected, const JudgeLimits& limits) {
  std::vector<CropRectangle> crops;
  for (const Quad& q : detected) crops.push_back(CropForQuad(q));
  return JudgeAgainst(sheet, crops, detected, limits);
}

cv::Mat DrawVerdict(const ComposedSheet& sheet, const std::vector<Quad>& detected, const SheetVerdict& verdict,
                    int maxSidePx) {
  if (sheet.image.empty()) return {};
  const double f = std::min(1.0, double(maxSidePx) / std::max(sheet.image.cols, sheet.image.rows));
  cv::Mat drawn;
  cv::resize(sheet.image, drawn, cv::Size(), f, f, cv::INTER_AREA);
  const auto polygon = [&](const Quad& q) {
    std::vector<cv::Point> points;
    for (const auto& c : q) points.emplace_back(int(std::lround(c.x * f)), int(std::lround(c.y * f)));
    return points;
  };
  for (size_t i = 0; i < sheet.prints.size(); ++i) {
    cv::polylines(drawn, polygon(sheet.prints[i].corners), true, cv::Scalar(255, 80, 0), 1, cv::LINE_AA);
    const cv::Point2d at = CentreOf(sheet.prints[i].corners) * f;
    cv::putText(drawn, std::to_string(i + 1), cv::Point(at), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255, 80, 0), 2,
                cv::LINE_AA);
  }
  std::vector<bool> right(detected.size(), false);
  for (const PrintVerdict& v : verdict.prints)
    if (v.right && v.detection >= 0 && size_t(v.detection) < right.size()) right[size_t(v.detection)] = true;
  for (size_t k = 0; k < detected.size(); ++k)
    cv::polylines(drawn, polygon(detected[k]), true, right[k] ? cv::Scalar(0, 190, 0) : cv::Scalar(0, 0, 230), 1,
                  cv::LINE_AA);
  return drawn;
}

}  // namespace sheetsplit::compose
