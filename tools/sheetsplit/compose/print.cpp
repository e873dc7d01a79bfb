// A print as it came from the lab: the photograph fitted and toned, its border
// or frame, its grain and rounded corners; and the print cut out level.
#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/compose/compose_internal.h"

namespace sheetsplit::compose {
namespace {

constexpr double kPrintGrainMm = 0.04;

// A print's white border is a few levels above a white bed (photographic
// paper is brighter than the lid's plastic, but only just), a cream one a few
// levels off a cream bed.
cv::Vec3d BorderColourOf(BorderColour border) {
  return border == BorderColour::kCream ? cv::Vec3d(201, 227, 239) : cv::Vec3d(243, 244, 245);
}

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

}  // namespace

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

}  // namespace sheetsplit::compose
