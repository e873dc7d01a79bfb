// The scanner: its noise, its lamp and its pass over the bed.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/compose/compose_internal.h"

namespace sheetsplit::compose {
namespace {

constexpr double kFallOffReachMm = 28;     // the lamp's light drops over this much of the edge ...
constexpr double kFallOffDepth = 0.30;     // ... by this share at the edge itself
constexpr double kBandRampMm = 1.2;        // the dark band's inner edge is this soft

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

}  // namespace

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

double SmoothStep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

Lighting MakeLighting(const SheetCase& c, Random& random, int width, int height, double pxPerMm) {
  Lighting light;
  const double tiltX = random.Uniform(-0.015, 0.015), tiltY = random.Uniform(-0.015, 0.015);
  // The light along one axis of the bed: its tilt, and the fall-off or band at
  // either end.
  auto profile = [&](int count, double tilt, Side first, Side last) {
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const double mm = (i + 0.5) / pxPerMm, fromLast = (count - i - 0.5) / pxPerMm;
      double f = 1.0 + tilt * ((i + 0.5) / count - 0.5) * 2;
      f *= EdgeLight(mm, c.lampFallOff == first, c.darkBand == first, c.darkBandMm);
      f *= EdgeLight(fromLast, c.lampFallOff == last, c.darkBand == last, c.darkBandMm);
      values[size_t(i)] = float(f);
    }
    return values;
  };
  light.across = profile(width, tiltX, Side::kLeft, Side::kRight);
  light.down = profile(height, tiltY, Side::kTop, Side::kBottom);
  return light;
}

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

}  // namespace sheetsplit::compose
