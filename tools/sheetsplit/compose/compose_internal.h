// What the composer's files share: the seeded numbers, a print's frame and
// the composing steps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/sheetsplit/compose/compose.h"
#include "tools/sheetsplit/seeded_random.h"

namespace sheetsplit::compose {

constexpr double kPi = 3.14159265358979323846;

// A rectangle laid on the sheet: its level frame [0, w) x [0, h) turned about
// its centre, counter-clockwise on screen for a positive angle. The units are
// the caller's (millimetres while planning, pixels while drawing).
struct Frame {
  cv::Point2d centre;
  cv::Size2d size;
  double angleDegrees = 0;
};

inline cv::Point2d ToSheet(const Frame& f, const cv::Point2d& level) {
  const double r = f.angleDegrees * kPi / 180.0, c = std::cos(r), s = std::sin(r);
  const cv::Point2d d(level.x - f.size.width / 2, level.y - f.size.height / 2);
  return f.centre + cv::Point2d(d.x * c + d.y * s, -d.x * s + d.y * c);
}

inline cv::Point2d ToLevel(const Frame& f, const cv::Point2d& sheet) {
  const double r = f.angleDegrees * kPi / 180.0, c = std::cos(r), s = std::sin(r);
  const cv::Point2d d = sheet - f.centre;
  return {d.x * c - d.y * s + f.size.width / 2, d.x * s + d.y * c + f.size.height / 2};
}

inline Quad CornersOf(const Frame& f) {
  const double w = f.size.width, h = f.size.height;
  return {ToSheet(f, {0, 0}), ToSheet(f, {w, 0}), ToSheet(f, {w, h}), ToSheet(f, {0, h})};
}

// Separating-axis test on two frames, each grown by `gap` all round.
bool FramesOverlap(const Frame& a, const Frame& b, double gap);

// ---- The composer's steps, one file each: the scanner's noise and light
// (scanner.cpp), the bed and what lies on it (bed.cpp), the prints
// (print.cpp); compose.cpp puts them together.

double SmoothStep(double t);  // 0 below 0, 1 above 1, smooth between

// Noise: standard normal numbers drawn once, read from a random place for
// each row. Drawing tens of millions of fresh numbers a sheet would cost more
// than all the rest of the composing; rows read from different places look
// as independent as a detection can tell.
const std::vector<float>& NormalTable();

// Rows of normal numbers, each from its own place in the table.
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

// Light: the scanner's lamp, a product of a profile across and one down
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

// The case's lamp: a slight tilt across the bed, the fall-off and the dark
// band at the edges it names.
Lighting MakeLighting(const SheetCase& c, Random& random, int width, int height, double pxPerMm);
// The scanner's pass: the light over everything on the bed, then its sensor noise.
void Scan(cv::Mat& sheet, const Lighting& light, double noiseSigma, NoiseRows& noise);

cv::Vec3d BedColour(Bed bed);
// The bed (8-bit BGR) in its colour with its fibre.
cv::Mat MakeBed(const cv::Vec3d& colour, double grain, int width, int height, double pxPerMm, NoiseRows& noise);
// `picture` (8-bit BGR) over the sheet where `coverage` (8-bit, 255 opaque)
// says, both the frame's size in pixels.
void LayLevel(cv::Mat& sheet, const cv::Mat& picture, const cv::Mat& coverage, const Frame& f);
// Dust clear of every print and caption, the prints' shadows, the captions:
// what lies on the bed beside the prints and under their edges.
void MarkTheBed(cv::Mat& sheet, const SheetCase& c, const std::vector<Frame>& frames, double ppm, Random& random);

struct PrintPixels {
  cv::Mat picture;   // 8-bit BGR, border or frame included, the grain in it
  cv::Mat coverage;  // 8-bit, 0 in the rounded-off corners
};
// The print level at `size` pixels: the photograph fitted to its picture area,
// toned, inside its border or frame, with its grain. `bedWhite` is the bed's
// colour, which a blown-out sky matches.
PrintPixels MakePrint(const PrintRecipe& r, const cv::Size& size, double pxPerMm, const cv::Mat& photo,
                      const cv::Vec3d& borderJitter, const cv::Vec3d& bedWhite, Random& random, NoiseRows& noise);
// What the print looks like cut out level: its pixels, the bed where the
// corners are rounded off, under the light where it lies.
cv::Mat IdealCrop(const PrintPixels& print, const Frame& f, const cv::Vec3d& bed, const Lighting& light);
// "white border 4 mm, caption", for people.
std::string KindOf(const PrintRecipe& r);

}  // namespace sheetsplit::compose
