// The bed, paper or an open lid, and what lies on it: dust, the prints'
// shadows, captions; and laying a level picture on it.
#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/compose/compose_internal.h"

namespace sheetsplit::compose {
namespace {

constexpr double kShadowOffsetMm = 0.3;    // how far the thickness shadow reaches beyond the edge
constexpr double kShadowBlurMm = 0.12;     // its softness
constexpr double kShadowStrength = 0.3;    // the share of the light it takes at its darkest
constexpr double kCaptionGapMinMm = 1.0;   // a caption's ink begins this far below its print ...
constexpr double kCaptionGapMaxMm = 2.0;
constexpr double kCaptionHeightMm = 5.0;
constexpr double kPenMm = 0.35;
constexpr double kFibreStepMm = 0.085;     // the paper fibre's grain

cv::Rect RoiOf(const Frame& f, const cv::Size& sheet, int pad) {
  const Quad q = CornersOf(f);
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& c : q) x0 = std::min(x0, c.x), y0 = std::min(y0, c.y), x1 = std::max(x1, c.x), y1 = std::max(y1, c.y);
  return cv::Rect(cv::Point(int(std::floor(x0)) - pad, int(std::floor(y0)) - pad),
                  cv::Point(int(std::ceil(x1)) + pad + 1, int(std::ceil(y1)) + pad + 1)) &
         cv::Rect(cv::Point(0, 0), sheet);
}

// Level pixel index (u, v), centred at (u + 0.5, v + 0.5) in the frame, to the
// sheet pixel index inside `roi`.
cv::Matx23d LevelToRoi(const Frame& f, const cv::Rect& roi) {
  const double r = f.angleDegrees * kPi / 180.0, c = std::cos(r), s = std::sin(r);
  const double ox = -f.size.width / 2 + 0.5, oy = -f.size.height / 2 + 0.5;
  return {c, s, f.centre.x + ox * c + oy * s - 0.5 - roi.x, -s, c, f.centre.y - ox * s + oy * c - 0.5 - roi.y};
}

// ---- Marks on the bed around a print

// The print's thickness keeps the lamp's light off a thin strip of bed along
// the sides facing away from it. The strip is the print's shape moved out
// across those sides, drawn before the print, which then covers all of it that
// lies under the print: the shadow is only ever outside the edge.
void CastShadow(cv::Mat& sheet, const Frame& print, Side first, Side second, double pxPerMm) {
  if (first == Side::kNone && second == Side::kNone) return;
  const double offset = kShadowOffsetMm * pxPerMm, blur = std::max(0.4, kShadowBlurMm * pxPerMm);
  const auto casts = [&](Side s) { return first == s || second == s; };
  // Sides without a shadow pull in, so that the blur shows nothing past them.
  const double inset = 3 * blur;
  const double u0 = casts(Side::kLeft) ? -offset : inset, u1 = print.size.width + (casts(Side::kRight) ? offset : -inset);
  const double v0 = casts(Side::kTop) ? -offset : inset, v1 = print.size.height + (casts(Side::kBottom) ? offset : -inset);
  Frame strip{ToSheet(print, {(u0 + u1) / 2, (v0 + v1) / 2}), {u1 - u0, v1 - v0}, print.angleDegrees};
  const int pad = int(std::ceil(4 * blur)) + 2;
  const cv::Rect roi = RoiOf(strip, sheet.size(), pad);
  if (roi.empty()) return;
  std::vector<cv::Point2f> corners;
  for (const auto& c : CornersOf(strip)) corners.emplace_back(float(c.x - roi.x), float(c.y - roi.y));
  // Corners in sixteenths of a pixel, pixel centres half a pixel in.
  cv::Mat drawn(roi.size(), CV_8U, cv::Scalar(0)), mask;
  std::vector<cv::Point> fixedPoint;
  for (const auto& c : corners) fixedPoint.emplace_back(int(std::lround(c.x * 16 - 8)), int(std::lround(c.y * 16 - 8)));
  cv::fillConvexPoly(drawn, fixedPoint, cv::Scalar(255), cv::LINE_AA, 4);
  drawn.convertTo(mask, CV_32F, 1.0 / 255);
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), blur);
  for (int y = 0; y < roi.height; ++y) {
    cv::Vec3b* p = sheet.ptr<cv::Vec3b>(roi.y + y) + roi.x;
    const float* m = mask.ptr<float>(y);
    for (int x = 0; x < roi.width; ++x) {
      const double keep = 1.0 - kShadowStrength * m[x];
      for (int k = 0; k < 3; ++k) p[x][k] = cv::saturate_cast<uint8_t>(p[x][k] * keep);
    }
  }
}

// A line of handwriting below the print, at its angle: a script face drawn
// with a round pen, and now and then a curved flourish under it.
Frame WriteCaption(cv::Mat& sheet, const Frame& print, double pxPerMm, Random& random) {
  static const char* const kWords[] = {"Summer '78", "Aunt Rosa", "Lake Garda", "Grandpa", "Picnic",
                                       "Birthday", "Harbour", "the garden", "Easter", "Ferry to Ischia"};
  const std::string text = std::string(kWords[random.Int(0, 9)]) + ", " + std::to_string(random.Int(1961, 1994));
  const int pen = std::max(1, int(std::lround(kPenMm * pxPerMm)));
  const int heightPx = int(std::lround(kCaptionHeightMm * pxPerMm));
  const int font = random.Chance(0.5) ? cv::FONT_HERSHEY_SCRIPT_SIMPLEX : cv::FONT_HERSHEY_SCRIPT_COMPLEX;
  int baseline = 0;
  const cv::Size unit = cv::getTextSize(text, font, 1.0, pen, &baseline);
  const double scale = 0.62 * heightPx / std::max(1, unit.height);
  const cv::Size textSize = cv::getTextSize(text, font, scale, pen, &baseline);
  const int widthPx = std::min(int(print.size.width * 0.9), textSize.width + 2 * pen + 2);
  cv::Mat ink(heightPx, std::max(widthPx, 4), CV_8U, cv::Scalar(0));
  // The text's top touches the caption's top, so the gap to the print is the
  // gap to the ink.
  cv::putText(ink, text, cv::Point(pen, textSize.height + pen / 2), font, scale, cv::Scalar(255), pen, cv::LINE_AA);
  if (random.Chance(0.5)) {
    std::vector<cv::Point> flourish;
    const double y0 = textSize.height + baseline * 0.6 + pen;
    for (int i = 0; i <= 24; ++i) {
      const double t = i / 24.0;
      flourish.emplace_back(int(pen + t * widthPx * 0.7), int(std::min(heightPx - 1.0 - pen, y0 + std::sin(t * kPi * 1.5) * pen * 2)));
    }
    cv::polylines(ink, flourish, false, cv::Scalar(255), pen, cv::LINE_AA);
  }
  const double gapPx = random.Uniform(kCaptionGapMinMm, kCaptionGapMaxMm) * pxPerMm;
  const double startPx = random.Uniform(0.04, 0.1) * print.size.width;
  Frame caption{ToSheet(print, {startPx + ink.cols / 2.0, print.size.height + gapPx + heightPx / 2.0}),
                {double(ink.cols), double(heightPx)}, print.angleDegrees};
  const cv::Scalar inkColour = random.Chance(0.5) ? cv::Scalar(120, 60, 30) : cv::Scalar(50, 50, 55);
  LayLevel(sheet, cv::Mat(ink.size(), CV_8UC3, inkColour), ink, caption);
  return caption;
}

bool NearAny(const cv::Point2d& at, const std::vector<Frame>& frames, double clearance) {
  for (const Frame& f : frames) {
    const cv::Point2d l = ToLevel(f, at);
    if (l.x > -clearance && l.y > -clearance && l.x < f.size.width + clearance && l.y < f.size.height + clearance)
      return true;
  }
  return false;
}

void SprinkleDust(cv::Mat& sheet, int specks, const std::vector<Frame>& keepClear, double pxPerMm, bool darkBed,
                  Random& random) {
  for (int i = 0; i < specks; ++i) {
    const cv::Point2d at(random.Uniform(0, sheet.cols), random.Uniform(0, sheet.rows));
    const double shade = darkBed ? random.Uniform(110, 190) : random.Uniform(70, 150);
    const double radius = random.Uniform(0.08, 0.25) * pxPerMm;
    if (NearAny(at, keepClear, 1.5 * pxPerMm)) continue;
    if (i == 0) {
      // A hair: long, thin, curved.
      std::vector<cv::Point> hair;
      for (int k = 0; k < 12; ++k)
        hair.emplace_back(at + cv::Point2d(k * 0.9 * pxPerMm, 0.8 * pxPerMm * std::sin(k * 0.7)));
      bool clear = true;
      for (const auto& p : hair) clear &= !NearAny(p, keepClear, 1.5 * pxPerMm);
      if (clear) cv::polylines(sheet, hair, false, cv::Scalar::all(shade), 1, cv::LINE_AA);
      continue;
    }
    cv::circle(sheet, cv::Point(at), std::max(1, int(radius)), cv::Scalar::all(shade), cv::FILLED, cv::LINE_AA);
  }
}

}  // namespace

cv::Vec3d BedColour(Bed bed) {
  switch (bed) {
    case Bed::kWhite: return {238, 240, 241};
    case Bed::kOffWhite: return {221, 229, 233};
    case Bed::kCream: return {196, 223, 235};
    case Bed::kBlackLid: return {19, 20, 23};
  }
  return {238, 240, 241};
}

cv::Mat MakeBed(const cv::Vec3d& colour, double grain, int width, int height, double pxPerMm, NoiseRows& noise) {
  // The fibre is drawn on a grid of its own grain size and interpolated, so
  // that it looks the same at every dpi and costs little at 1200.
  const double step = std::max(1.0, kFibreStepMm * pxPerMm);
  const int gw = int(std::ceil(width / step)) + 2, gh = int(std::ceil(height / step)) + 2;
  cv::Mat fibre(gh, gw, CV_32F);
  const bool dark = colour[0] + colour[1] + colour[2] < 3 * 80;
  noise.Fill(fibre, (dark ? 1.0 : 3.0) * grain);
  cv::GaussianBlur(fibre, fibre, cv::Size(0, 0), 1.0);
  cv::Mat bed(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    const double gy = (y + 0.5) / step;
    const int y0 = std::min(int(gy), gh - 2);
    const double ty = gy - y0;
    const float* r0 = fibre.ptr<float>(y0);
    const float* r1 = fibre.ptr<float>(y0 + 1);
    cv::Vec3b* out = bed.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      const double gx = (x + 0.5) / step;
      const int x0 = std::min(int(gx), gw - 2);
      const double tx = gx - x0;
      const double f = (r0[x0] * (1 - tx) + r0[x0 + 1] * tx) * (1 - ty) + (r1[x0] * (1 - tx) + r1[x0 + 1] * tx) * ty;
      out[x] = cv::Vec3b(cv::saturate_cast<uint8_t>(colour[0] + f), cv::saturate_cast<uint8_t>(colour[1] + f),
                         cv::saturate_cast<uint8_t>(colour[2] + f));
    }
  }
  return bed;
}

void LayLevel(cv::Mat& sheet, const cv::Mat& picture, const cv::Mat& coverage, const Frame& f) {
  const cv::Rect roi = RoiOf(f, sheet.size(), 3);
  if (roi.empty()) return;
  const cv::Matx23d toRoi = LevelToRoi(f, roi);
  cv::Mat laid, alpha;
  cv::warpAffine(picture, laid, cv::Mat(toRoi), roi.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  cv::warpAffine(coverage, alpha, cv::Mat(toRoi), roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  for (int y = 0; y < roi.height; ++y) {
    cv::Vec3b* target = sheet.ptr<cv::Vec3b>(roi.y + y) + roi.x;
    const cv::Vec3b* source = laid.ptr<cv::Vec3b>(y);
    const uint8_t* a = alpha.ptr<uint8_t>(y);
    for (int x = 0; x < roi.width; ++x) {
      if (a[x] == 0) continue;
      if (a[x] == 255) {
        target[x] = source[x];
        continue;
      }
      const double t = a[x] / 255.0;
      for (int k = 0; k < 3; ++k) target[x][k] = cv::saturate_cast<uint8_t>(target[x][k] * (1 - t) + source[x][k] * t);
    }
  }
}

// What lies on the bed beside the prints and under their edges: dust clear of
// every print and caption, the prints' shadows, the captions.
void MarkTheBed(cv::Mat& sheet, const SheetCase& c, const std::vector<Frame>& frames, double ppm, Random& random) {
  std::vector<Frame> keepClear = frames;
  for (size_t i = 0; i < c.prints.size(); ++i) {
    if (!c.prints[i].caption) continue;
    Frame room = frames[i];
    room.size.height += (kCaptionGapMaxMm + kCaptionHeightMm) * ppm * 2;
    room.centre = ToSheet(frames[i], {room.size.width / 2, room.size.height / 2});
    keepClear.push_back(room);
  }
  SprinkleDust(sheet, c.dustSpecks, keepClear, ppm, c.bed == Bed::kBlackLid, random);
  for (size_t i = 0; i < c.prints.size(); ++i)
    CastShadow(sheet, frames[i], c.prints[i].shadowFirst, c.prints[i].shadowSecond, ppm);
  for (size_t i = 0; i < c.prints.size(); ++i)
    if (c.prints[i].caption) WriteCaption(sheet, frames[i], ppm, random);
}

}  // namespace sheetsplit::compose
