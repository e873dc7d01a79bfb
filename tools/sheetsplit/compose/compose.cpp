// Lays prints made from real photographs on a scanner bed and scans them: the
// order is the physical one (bed, dust, the prints' shadows, captions, the
// prints), then the scanner's light, its sensor noise and the file's JPEG.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/compose/compose_internal.h"

namespace sheetsplit::compose {
namespace {

// ---- Colours (8-bit BGR) and the scanner's marks, in millimetres

cv::Vec3d BedColour(Bed bed) {
  switch (bed) {
    case Bed::kWhite: return {238, 240, 241};
    case Bed::kOffWhite: return {221, 229, 233};
    case Bed::kCream: return {196, 223, 235};
    case Bed::kBlackLid: return {19, 20, 23};
  }
  return {238, 240, 241};
}

// A print's white border is a few levels above a white bed (photographic
// paper is brighter than the lid's plastic, but only just), a cream one a few
// levels off a cream bed.
cv::Vec3d BorderColourOf(BorderColour border) {
  return border == BorderColour::kCream ? cv::Vec3d(201, 227, 239) : cv::Vec3d(243, 244, 245);
}

constexpr double kShadowOffsetMm = 0.3;    // how far the thickness shadow reaches beyond the edge
constexpr double kShadowBlurMm = 0.12;     // its softness
constexpr double kShadowStrength = 0.3;    // the share of the light it takes at its darkest
constexpr double kFallOffReachMm = 28;     // the lamp's light drops over this much of the edge ...
constexpr double kFallOffDepth = 0.30;     // ... by this share at the edge itself
constexpr double kBandRampMm = 1.2;        // the dark band's inner edge is this soft
constexpr double kCaptionGapMinMm = 1.0;   // a caption's ink begins this far below its print ...
constexpr double kCaptionGapMaxMm = 2.0;
constexpr double kCaptionHeightMm = 5.0;
constexpr double kPenMm = 0.35;
constexpr double kFibreStepMm = 0.085;     // the paper fibre's grain
constexpr double kPrintGrainMm = 0.04;

// ---- Noise: standard normal numbers drawn once, read from a random place for
// each row. Drawing tens of millions of fresh numbers a sheet would cost more
// than all the rest of the composing; rows read from different places look
// as independent as a detection can tell.

const std::vector<float>& NormalTable() {
  static const std::vector<float> table = [] {
    std::vector<float> values(size_t(1) << 22);
    cv::RNG rng(0x5EED);
    cv::Mat view(1, int(values.size()), CV_32F, values.data());
    rng.fill(view, cv::RNG::NORMAL, 0.0, 1.0);
    return values;
  }();
  return table;
}

// A row of `count` normal numbers with the spread given.
class NoiseRows {
 public:
  explicit NoiseRows(uint64_t seed) : random_(seed) {}
  const float* Row(size_t count) {
    const std::vector<float>& table = NormalTable();
    const size_t start = size_t(random_.Next() % uint64_t(table.size() - std::min(count, table.size() / 2)));
    if (start + count <= table.size()) return table.data() + start;
    buffer_.resize(count);
    for (size_t i = 0; i < count; ++i) buffer_[i] = table[(start + i) % table.size()];
    return buffer_.data();
  }
  void Fill(cv::Mat& image, double sigma) {
    const size_t count = size_t(image.cols) * size_t(image.channels());
    for (int y = 0; y < image.rows; ++y) {
      const float* n = Row(count);
      float* out = image.ptr<float>(y);
      for (size_t i = 0; i < count; ++i) out[i] = float(n[i] * sigma);
    }
  }

 private:
  Random random_;
  std::vector<float> buffer_;
};

// ---- Light: the scanner's lamp, a product of a profile across and one down
// the bed, so that the ideal crop can be lit exactly as the scan is.

struct Lighting {
  std::vector<float> across, down;  // per column and per row

  // At a continuous sheet position; pixel centres sit half a pixel in.
  double At(double x, double y) const { return Sample(across, x - 0.5) * Sample(down, y - 0.5); }

 private:
  static double Sample(const std::vector<float>& profile, double at) {
    const double clamped = std::clamp(at, 0.0, double(profile.size() - 1));
    const size_t i = std::min(size_t(clamped), profile.size() - 1);
    const size_t j = std::min(i + 1, profile.size() - 1);
    const double t = clamped - double(i);
    return profile[i] * (1 - t) + profile[j] * t;
  }
};

double SmoothStep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The light's factor at `dMm` from an edge that has the marks given.
double EdgeLight(double dMm, bool fallOff, bool band, double bandMm) {
  double f = 1.0;
  if (fallOff) {
    const double t = std::max(0.0, 1.0 - dMm / kFallOffReachMm);
    f *= 1.0 - kFallOffDepth * t * t;
  }
  if (band) {
    if (dMm < bandMm) f *= 0.16 + 0.10 * dMm / bandMm;
    else f *= 0.26 + 0.74 * SmoothStep((dMm - bandMm) / kBandRampMm);
  }
  return f;
}

Lighting MakeLighting(const SheetCase& c, Random& random, int width, int height, double pxPerMm) {
  Lighting light;
  const double tiltX = random.Uniform(-0.015, 0.015), tiltY = random.Uniform(-0.015, 0.015);
  light.across.resize(size_t(width));
  light.down.resize(size_t(height));
  for (int x = 0; x < width; ++x) {
    const double mm = (x + 0.5) / pxPerMm, fromRight = (width - x - 0.5) / pxPerMm;
    double f = 1.0 + tiltX * ((x + 0.5) / width - 0.5) * 2;
    f *= EdgeLight(mm, c.lampFallOff == Side::kLeft, c.darkBand == Side::kLeft, c.darkBandMm);
    f *= EdgeLight(fromRight, c.lampFallOff == Side::kRight, c.darkBand == Side::kRight, c.darkBandMm);
    light.across[size_t(x)] = float(f);
  }
  for (int y = 0; y < height; ++y) {
    const double mm = (y + 0.5) / pxPerMm, fromBottom = (height - y - 0.5) / pxPerMm;
    double f = 1.0 + tiltY * ((y + 0.5) / height - 0.5) * 2;
    f *= EdgeLight(mm, c.lampFallOff == Side::kTop, c.darkBand == Side::kTop, c.darkBandMm);
    f *= EdgeLight(fromBottom, c.lampFallOff == Side::kBottom, c.darkBand == Side::kBottom, c.darkBandMm);
    light.down[size_t(y)] = float(f);
  }
  return light;
}

// ---- The bed: paper (or the lid) with its fibre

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

// ---- Laying a level picture on the sheet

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

// `picture` (8-bit BGR) over the sheet where `coverage` (8-bit, 255 opaque)
// says, both the frame's size in pixels.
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

// ---- The print itself, level, at its size in pixels

// The top-left of the picture fades into white: fully over the top tenth and
// the left half, not at all below 45% of the height or right of 65% of the
// width, so that the top side meets the bed with next to no step over half
// its length and shows over the rest.
void BlowOutSky(cv::Mat& picture, const cv::Vec3d& white) {
  for (int y = 0; y < picture.rows * 45 / 100; ++y) {
    const double down = SmoothStep(1.0 - (double(y) / picture.rows - 0.1) / 0.35);
    cv::Vec3b* p = picture.ptr<cv::Vec3b>(y);
    for (int x = 0; x < picture.cols; ++x) {
      const double t = down * SmoothStep((0.65 - double(x) / picture.cols) / 0.15);
      for (int k = 0; k < 3; ++k) p[x][k] = cv::saturate_cast<uint8_t>(p[x][k] * (1 - t) + white[k] * t);
    }
  }
}

// A night scene lit from one place: the light falls off from a point in the
// picture's upper middle to next to nothing at the far edges, where the
// picture is as dark as a black lid.
void LightFromOnePlace(cv::Mat& picture, Random& random) {
  const cv::Point2d lamp(random.Uniform(0.3, 0.7) * picture.cols, random.Uniform(0.25, 0.55) * picture.rows);
  const double diagonal = std::hypot(picture.cols, picture.rows);
  for (int y = 0; y < picture.rows; ++y) {
    cv::Vec3b* p = picture.ptr<cv::Vec3b>(y);
    for (int x = 0; x < picture.cols; ++x) {
      const double d = std::hypot(x - lamp.x, y - lamp.y) / diagonal;
      const double f = 1.0 - 0.85 * SmoothStep((d - 0.15) / 0.5);
      for (int k = 0; k < 3; ++k) p[x][k] = cv::saturate_cast<uint8_t>(p[x][k] * f);
    }
  }
}

cv::Mat ToneMapped(const cv::Mat& photo, Tone tone) {
  if (tone == Tone::kAsShot || tone == Tone::kBlownSky) return photo;
  cv::Mat lut(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) {
    const double x = v / 255.0;
    // A night scene or a dark interior: deep shadows, nothing above mid-grey.
    // A faded or over-exposed print: every level pressed up towards the
    // paper's white, which is the white of a white bed, so that skies and
    // highlights meet the bed with next to no step.
    const double y = tone == Tone::kLowKey ? 0.48 * std::pow(x, 1.7) : 0.935 - (1.0 - x) * 0.36;
    lut.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(y * 255);
  }
  cv::Mat mapped;
  cv::LUT(photo, lut, mapped);
  return mapped;
}

// The photograph cut to the picture's shape (never stretched) and scaled to it.
cv::Mat FitPhoto(const cv::Mat& photo, const cv::Size& area, Random& random) {
  cv::Mat source = photo;
  if ((photo.cols > photo.rows) != (area.width > area.height) && photo.cols != photo.rows)
    cv::rotate(photo, source, cv::ROTATE_90_CLOCKWISE);
  const double want = double(area.width) / area.height, have = double(source.cols) / source.rows;
  cv::Rect cut(0, 0, source.cols, source.rows);
  if (have > want) cut.width = std::max(1, int(source.rows * want));
  else cut.height = std::max(1, int(source.cols / want));
  cut.x = int(random.Uniform(0, source.cols - cut.width));
  cut.y = int(random.Uniform(0, source.rows - cut.height));
  cv::Mat fitted;
  const bool larger = area.width > cut.width;
  cv::resize(source(cut), fitted, area, 0, 0, larger ? cv::INTER_CUBIC : cv::INTER_AREA);
  return fitted;
}

struct PrintPixels {
  cv::Mat picture;   // 8-bit BGR, border or frame included, the grain in it
  cv::Mat coverage;  // 8-bit, 0 in the rounded-off corners
};

// `bedWhite` is the bed's colour, which a blown-out sky matches.
PrintPixels MakePrint(const PrintRecipe& r, const cv::Size& size, double pxPerMm, const cv::Mat& photo,
                      const cv::Vec3d& borderJitter, const cv::Vec3d& bedWhite, Random& random, NoiseRows& noise) {
  PrintPixels print;
  const cv::Vec3d borderColour = BorderColourOf(r.border) + borderJitter;
  print.picture.create(size, CV_8UC3);
  print.picture.setTo(cv::Scalar(borderColour[0], borderColour[1], borderColour[2]));
  const bool bordered = r.border != BorderColour::kNone && r.borderMm > 0;
  const int side = bordered ? int(std::lround(r.borderMm * pxPerMm)) : 0;
  const int bottom = bordered && r.bottomBorderMm >= 0 ? int(std::lround(r.bottomBorderMm * pxPerMm)) : side;
  const cv::Rect area(side, side, size.width - 2 * side, size.height - side - bottom);
  if (area.width > 8 && area.height > 8) {
    cv::Mat picture = FitPhoto(ToneMapped(photo, r.tone), area.size(), random);
    // Photographic paper's white is a few levels above the bed's.
    if (r.tone == Tone::kBlownSky) BlowOutSky(picture, bedWhite + cv::Vec3d(4, 4, 4));
    if (r.tone == Tone::kLowKey) LightFromOnePlace(picture, random);
    picture.copyTo(print.picture(area));
  }

  // Grain: fine, the same in every channel, a little weaker on the border's
  // matt paper than in the emulsion.
  cv::Mat grain(size, CV_32F);
  noise.Fill(grain, 2.2);
  cv::GaussianBlur(grain, grain, cv::Size(0, 0), std::max(0.5, kPrintGrainMm * pxPerMm));
  for (int y = 0; y < size.height; ++y) {
    cv::Vec3b* p = print.picture.ptr<cv::Vec3b>(y);
    const float* g = grain.ptr<float>(y);
    const bool rowInArea = y >= area.y && y < area.y + area.height;
    for (int x = 0; x < size.width; ++x) {
      const double strength = rowInArea && x >= area.x && x < area.x + area.width ? 1.0 : 0.6;
      for (int k = 0; k < 3; ++k) p[x][k] = cv::saturate_cast<uint8_t>(p[x][k] + g[x] * strength);
    }
  }

  print.coverage = cv::Mat(size, CV_8U, cv::Scalar(255));
  const double radius = r.cornerRadiusMm * pxPerMm;
  if (radius >= 1) {
    // Four samples a pixel along each axis for the arc's coverage.
    const int reach = int(std::ceil(radius));
    for (int y = 0; y < std::min(reach, size.height); ++y)
      for (int x = 0; x < std::min(reach, size.width); ++x) {
        int inside = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) {
            const double dx = radius - (x + (sx + 0.5) / 4), dy = radius - (y + (sy + 0.5) / 4);
            inside += dx <= 0 || dy <= 0 || dx * dx + dy * dy <= radius * radius;
          }
        const uint8_t value = cv::saturate_cast<uint8_t>(inside * 255.0 / 16);
        print.coverage.at<uint8_t>(y, x) = value;
        print.coverage.at<uint8_t>(y, size.width - 1 - x) = value;
        print.coverage.at<uint8_t>(size.height - 1 - y, x) = value;
        print.coverage.at<uint8_t>(size.height - 1 - y, size.width - 1 - x) = value;
      }
  }
  return print;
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

// ---- The scan: light, sensor noise, the file

void Scan(cv::Mat& sheet, const Lighting& light, double noiseSigma, NoiseRows& noise) {
  for (int y = 0; y < sheet.rows; ++y) {
    const float* n = noise.Row(size_t(sheet.cols) * 3);
    cv::Vec3b* p = sheet.ptr<cv::Vec3b>(y);
    const float down = light.down[size_t(y)], sigma = float(noiseSigma);
    for (int x = 0; x < sheet.cols; ++x) {
      const float f = down * light.across[size_t(x)];
      for (int k = 0; k < 3; ++k) p[x][k] = cv::saturate_cast<uint8_t>(p[x][k] * f + n[3 * x + k] * sigma);
    }
  }
}

// What the print looks like cut out level: its pixels, the bed where the
// corners are rounded off, under the light where it lies.
cv::Mat IdealCrop(const PrintPixels& print, const Frame& f, const cv::Vec3d& bed, const Lighting& light) {
  cv::Mat ideal(print.picture.size(), CV_8UC3);
  const cv::Point2d origin = ToSheet(f, {0.5, 0.5});
  const cv::Point2d stepU = ToSheet(f, {1.5, 0.5}) - origin, stepV = ToSheet(f, {0.5, 1.5}) - origin;
  for (int v = 0; v < ideal.rows; ++v) {
    const cv::Vec3b* p = print.picture.ptr<cv::Vec3b>(v);
    const uint8_t* a = print.coverage.ptr<uint8_t>(v);
    cv::Vec3b* out = ideal.ptr<cv::Vec3b>(v);
    for (int u = 0; u < ideal.cols; ++u) {
      const cv::Point2d at = origin + stepU * u + stepV * v;
      const double l = light.At(at.x, at.y);
      if (a[u] == 255) {
        for (int k = 0; k < 3; ++k) out[u][k] = cv::saturate_cast<uint8_t>(p[u][k] * l);
        continue;
      }
      const double t = a[u] / 255.0;
      for (int k = 0; k < 3; ++k) out[u][k] = cv::saturate_cast<uint8_t>((p[u][k] * t + bed[k] * (1 - t)) * l);
    }
  }
  return ideal;
}

// ---- Where a print runs off the scan

// For every scan edge a print crosses, its side facing that edge is cut; the
// inside rectangle moves that side in until the rectangle lies on the scan.
void MarkCuts(ComposedPrint& print, const Frame& f, const cv::Size& scan) {
  const Quad corners = CornersOf(f);
  const cv::Point2d scanNormals[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};  // top, right, bottom, left
  const auto beyond = [&](const cv::Point2d& p, int edge) {
    return edge == 0 ? p.y < 0 : edge == 1 ? p.x > scan.width : edge == 2 ? p.y > scan.height : p.x < 0;
  };
  const double r = f.angleDegrees * kPi / 180.0, c = std::cos(r), s = std::sin(r);
  // The outward normals of the level sides on the sheet, top, right, bottom, left.
  const cv::Point2d sideNormals[4] = {{-s, -c}, {c, -s}, {s, c}, {-c, s}};
  double box[4] = {0, f.size.width, f.size.height, 0};  // top v, right u, bottom v, left u
  std::vector<std::pair<int, int>> cuts;  // (level side, scan edge)
  for (int edge = 0; edge < 4; ++edge) {
    if (std::none_of(corners.begin(), corners.end(), [&](const cv::Point2d& p) { return beyond(p, edge); })) continue;
    int facing = 0;
    for (int k = 1; k < 4; ++k)
      if (sideNormals[k].dot(scanNormals[edge]) > sideNormals[facing].dot(scanNormals[edge])) facing = k;
    cuts.emplace_back(facing, edge);
    if (std::find(print.cutSides.begin(), print.cutSides.end(), Side(facing)) == print.cutSides.end())
      print.cutSides.push_back(Side(facing));
  }
  // Each cut side moves in by bisection until no corner lies beyond the scan
  // edge it faces.
  for (const auto& [k, edge] : cuts) {
    const auto fits = [&, k = k, edge = edge](double at) {
      double b[4] = {box[0], box[1], box[2], box[3]};
      b[k] = at;
      const cv::Point2d q[4] = {{b[3], b[0]}, {b[1], b[0]}, {b[1], b[2]}, {b[3], b[2]}};
      return std::none_of(std::begin(q), std::end(q), [&](const cv::Point2d& p) {
        const cv::Point2d at = ToSheet(f, p);
        const double e = 1e-6;
        return edge == 0 ? at.y < -e : edge == 1 ? at.x > scan.width + e : edge == 2 ? at.y > scan.height + e : at.x < -e;
      });
    };
    double lo = box[k], hi = box[(k + 2) % 4];  // lo: where the side is, hi: the opposite side
    if (fits(lo)) continue;
    for (int i = 0; i < 60; ++i) {
      const double mid = (lo + hi) / 2;
      (fits(mid) ? hi : lo) = mid;
    }
    box[k] = hi;
  }
  print.inside = cv::Rect2d(box[3], box[0], box[1] - box[3], box[2] - box[0]);
  // The reach: the print's part on the scan, in the level frame.
  std::vector<cv::Point2f> printPolygon, scanPolygon = {{0, 0}, {float(scan.width), 0},
                                                        {float(scan.width), float(scan.height)}, {0, float(scan.height)}};
  for (const auto& p : corners) printPolygon.emplace_back(float(p.x), float(p.y));
  std::vector<cv::Point2f> common;
  cv::intersectConvexConvex(printPolygon, scanPolygon, common, true);
  double u0 = 1e300, v0 = 1e300, u1 = -1e300, v1 = -1e300;
  for (const auto& p : common) {
    const cv::Point2d l = ToLevel(f, {p.x, p.y});
    u0 = std::min(u0, l.x), v0 = std::min(v0, l.y), u1 = std::max(u1, l.x), v1 = std::max(v1, l.y);
  }
  if (common.empty()) u0 = v0 = u1 = v1 = 0;
  print.reach = cv::Rect2d(std::max(0.0, u0), std::max(0.0, v0), std::min(f.size.width, u1) - std::max(0.0, u0),
                           std::min(f.size.height, v1) - std::max(0.0, v0));
}

std::string KindOf(const PrintRecipe& r) {
  std::string kind;
  if (r.bottomBorderMm >= 0 && r.border != BorderColour::kNone) kind = "instant frame";
  else if (r.border != BorderColour::kNone && r.borderMm > 0)
    kind = std::string(r.border == BorderColour::kCream ? "cream" : "white") + " border " +
           std::to_string(int(std::lround(r.borderMm))) + " mm";
  else kind = "plain";
  if (r.cornerRadiusMm > 0) kind += ", rounded corners";
  if (r.tone == Tone::kLowKey) kind += ", low-key";
  if (r.tone == Tone::kWashedOut) kind += ", washed-out";
  if (r.tone == Tone::kBlownSky) kind += ", white sky";
  if (r.caption) kind += ", caption";
  if (r.shadowFirst != Side::kNone || r.shadowSecond != Side::kNone) kind += ", edge shadow";
  if (r.besideOf >= 0) kind += r.gapMm <= 0 ? ", touching" : ", narrow gap";
  return kind;
}

const char* SideName(Side s) {
  switch (s) {
    case Side::kTop: return "top";
    case Side::kRight: return "right";
    case Side::kBottom: return "bottom";
    case Side::kLeft: return "left";
    case Side::kNone: break;
  }
  return "none";
}

// The recipes' frames in millimetres, beside-of prints placed, the seed's
// small changes made where they keep every print clear of the others.
std::vector<Frame> PlanFrames(const SheetCase& c, Random& random) {
  std::vector<Frame> frames;
  const cv::Point2d shift = c.jitter ? cv::Point2d(random.Uniform(-1.5, 1.5), random.Uniform(-1.5, 1.5)) : cv::Point2d();
  for (size_t i = 0; i < c.prints.size(); ++i) {
    const PrintRecipe& r = c.prints[i];
    const double turn = c.jitter ? random.Uniform(-0.6, 0.6) : 0.0;
    Frame f{r.centreMm + shift, {r.widthMm, r.heightMm}, r.angleDegrees};
    if (r.besideOf >= 0 && size_t(r.besideOf) < i) {
      const Frame& other = frames[size_t(r.besideOf)];
      f.angleDegrees = other.angleDegrees;
      f.centre = ToSheet(other, {other.size.width + r.gapMm + r.widthMm / 2, r.alongMm + r.heightMm / 2});
      frames.push_back(f);
      continue;
    }
    Frame turned = f;
    turned.angleDegrees += turn;
    bool clear = true;
    for (size_t j = 0; j < frames.size(); ++j) clear &= !FramesOverlap(turned, frames[j], 1.0);
    frames.push_back(clear ? turned : f);
  }
  return frames;
}

// The frames in pixels, whole pixels a side. Prints side by side are placed
// again in whole pixels, so that touching ones share an edge exactly.
std::vector<Frame> PixelFrames(const SheetCase& c, const std::vector<Frame>& framesMm, double ppm) {
  std::vector<Frame> frames;
  for (size_t i = 0; i < framesMm.size(); ++i) {
    const Frame& f = framesMm[i];
    Frame px{f.centre * ppm, {std::round(f.size.width * ppm), std::round(f.size.height * ppm)}, f.angleDegrees};
    const PrintRecipe& r = c.prints[i];
    if (r.besideOf >= 0 && size_t(r.besideOf) < i) {
      const Frame& other = frames[size_t(r.besideOf)];
      const double gap = r.gapMm * ppm, along = std::round(r.alongMm * ppm);
      px.centre = ToSheet(other, {other.size.width + gap + px.size.width / 2, along + px.size.height / 2});
    }
    frames.push_back(px);
  }
  return frames;
}

// Different photographs for the prints, as far as the library goes.
std::vector<size_t> PickPhotos(const SheetCase& c, const PhotoLibrary& photos, Random& plan) {
  std::vector<size_t> order(photos.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[size_t(plan.Int(0, int(i) - 1))]);
  std::vector<size_t> photoOf;
  for (size_t i = 0; i < c.prints.size(); ++i) {
    const int fixed = c.prints[i].photo;
    photoOf.push_back(fixed >= 0 ? size_t(fixed) % photos.size() : order[i % order.size()]);
  }
  return photoOf;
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

}  // namespace

bool FramesOverlap(const Frame& a, const Frame& b, double gap) {
  Frame ga = a, gb = b;
  ga.size = {a.size.width + gap, a.size.height + gap};
  gb.size = {b.size.width + gap, b.size.height + gap};
  const Quad qa = CornersOf(ga), qb = CornersOf(gb);
  for (const Quad* q : {&qa, &qb})
    for (size_t k = 0; k < 2; ++k) {
      const cv::Point2d edge = (*q)[k + 1] - (*q)[k];
      const cv::Point2d axis(-edge.y, edge.x);
      double minA = 1e300, maxA = -1e300, minB = 1e300, maxB = -1e300;
      for (const auto& p : qa) minA = std::min(minA, p.dot(axis)), maxA = std::max(maxA, p.dot(axis));
      for (const auto& p : qb) minB = std::min(minB, p.dot(axis)), maxB = std::max(maxB, p.dot(axis));
      if (maxA <= minB || maxB <= minA) return false;
    }
  return true;
}

ComposedSheet ComposeSheet(const SheetCase& c, int dpi, uint64_t seed, const PhotoLibrary& photos) {
  ComposedSheet sheet;
  sheet.caseName = c.name;
  sheet.seed = seed;
  sheet.dpi = dpi;
  if (photos.empty() || dpi <= 0) return sheet;
  const double ppm = sheet.PxPerMm();
  const int width = int(std::lround(c.bedWidthMm * ppm)), height = int(std::lround(c.bedHeightMm * ppm));
  // The plan draws from a stream of its own, so that a sheet's layout is the
  // same at every dpi; the case's name goes into it, so that the cases of one
  // seed show different photographs.
  uint64_t nameHash = 1469598103934665603ull;  // FNV-1a
  for (char ch : c.name) nameHash = (nameHash ^ uint8_t(ch)) * 1099511628211ull;
  Random plan(seed * 0x9E3779B97F4A7C15ull + nameHash);
  Random random(seed ^ 0xC0FFEEull);
  NoiseRows noise(seed * 2654435761u + 7);

  // Beds and borders vary by a level or so, never so far that a white border
  // on a white bed comes within two levels of it.
  const cv::Vec3d bedColour = BedColour(c.bed) + cv::Vec3d(plan.Uniform(-1, 1), plan.Uniform(-1, 1), plan.Uniform(-1, 1));
  sheet.image = MakeBed(bedColour, c.grain, width, height, ppm, noise);
  const Lighting light = MakeLighting(c, plan, width, height, ppm);

  const std::vector<Frame> frames = PixelFrames(c, PlanFrames(c, plan), ppm);
  const std::vector<size_t> photoOf = PickPhotos(c, photos, plan);
  std::vector<cv::Vec3d> borderJitter;
  for (size_t i = 0; i < c.prints.size(); ++i)
    borderJitter.emplace_back(plan.Uniform(-1, 1), plan.Uniform(-1, 1), plan.Uniform(-1, 1));
  MarkTheBed(sheet.image, c, frames, ppm, random);

  for (size_t i = 0; i < c.prints.size(); ++i) {
    const Frame& f = frames[i];
    const cv::Size size(int(f.size.width), int(f.size.height));
    const PrintPixels pixels =
        MakePrint(c.prints[i], size, ppm, photos.Photo(photoOf[i]), borderJitter[i], bedColour, random, noise);
    LayLevel(sheet.image, pixels.picture, pixels.coverage, f);
    ComposedPrint print;
    print.kind = KindOf(c.prints[i]);
    print.centre = f.centre;
    print.sizePx = f.size;
    print.angleDegrees = f.angleDegrees;
    print.corners = CornersOf(f);
    print.ideal = IdealCrop(pixels, f, bedColour, light);
    MarkCuts(print, f, sheet.image.size());
    sheet.prints.push_back(std::move(print));
    sheet.photoFiles.push_back(photos.File(photoOf[i]).string());
  }

  Scan(sheet.image, light, c.noiseSigma, noise);
  if (c.jpegQuality > 0) {
    std::vector<uint8_t> bytes;
    cv::imencode(".jpg", sheet.image, bytes, {cv::IMWRITE_JPEG_QUALITY, c.jpegQuality});
    sheet.image = cv::imdecode(bytes, cv::IMREAD_COLOR);
  }
  return sheet;
}

std::string ComposedTruthJson(const ComposedSheet& sheet) {
  nlohmann::json truth;
  truth["case"] = sheet.caseName;
  truth["seed"] = sheet.seed;
  truth["dpi"] = sheet.dpi;
  truth["width"] = sheet.image.cols;
  truth["height"] = sheet.image.rows;
  truth["photo_count"] = sheet.prints.size();
  truth["conventions"] = {
      {"coordinates", "pixels from the sheet's top-left, x right, y down; pixel (i, j) covers [i, i+1) x [j, j+1)"},
      {"angle_deg", "turn of the print as it lies, counter-clockwise on screen positive"},
      {"size", "the whole print, border or frame included: width along its bottom edge as it lies, then height"},
      {"corners", "the print's physical outline, clockwise on screen from its top-left as it lies"},
      {"inside", "for a print running off the scan: the part of its level frame [u, v, width, height] that lies on the scan"}};
  nlohmann::json prints = nlohmann::json::array();
  for (size_t i = 0; i < sheet.prints.size(); ++i) {
    const ComposedPrint& p = sheet.prints[i];
    nlohmann::json corners = nlohmann::json::array();
    for (const auto& c : p.corners) corners.push_back({c.x, c.y});
    nlohmann::json cut = nlohmann::json::array();
    for (Side s : p.cutSides) cut.push_back(SideName(s));
    nlohmann::json entry = {{"id", i + 1},
                            {"kind", p.kind},
                            {"photo", sheet.photoFiles[i]},
                            {"centre", {p.centre.x, p.centre.y}},
                            {"size", {p.sizePx.width, p.sizePx.height}},
                            {"angle_deg", p.angleDegrees},
                            {"corners", corners},
                            {"cut_sides", cut}};
    if (p.cut()) entry["inside"] = {p.inside.x, p.inside.y, p.inside.width, p.inside.height};
    prints.push_back(entry);
  }
  truth["photos"] = prints;
  return truth.dump(1);
}

}  // namespace sheetsplit::compose
