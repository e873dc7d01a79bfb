// What is not sheet: colour far from the sheet's, or an edge stronger than the
// paper's texture, made into solid regions; bands along the scan's edges are
// taken away first.
#include <algorithm>
#include <array>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit::internal {
namespace {

cv::Mat Kernel(int size) { return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size)); }

// Edges stronger than the sheet's own texture: the faint shadow along a
// white-bordered print's edge shows here while its colour hardly differs from
// the paper's.
cv::Mat EdgeMask(const cv::Mat& smooth, const SheetModel& model) {
  const cv::Mat magnitude = model.gradient.size() == smooth.size() ? model.gradient : GradientMagnitude(smooth);
  std::vector<float> onSheet;
  onSheet.reserve(size_t(cv::countNonZero(model.sheetPixels)));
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
  return magnitude > float(kTuning.edgeOverTexture) * typical;
}

// A lid shadow or the scanner bed beyond the paper shows as rows or columns
// along an edge of the scan that are foreground from end to end. Photographs
// running off the edge leave the gaps between them in such a line, so a line
// is a band only when it is nearly all foreground with no real gap in it. The
// paper in a gap darkens towards the scan's edge as a band does, so a gap is
// also a stretch much nearer the sheet's colour than the line as a whole.
bool IsBandLine(const cv::Mat& line, const cv::Mat& distance) {
  const int length = int(line.total());
  if (cv::countNonZero(line) < kTuning.bandMinForeground * length) return false;
  const cv::Mat flat = line.isContinuous() ? line.reshape(1, 1) : line.clone().reshape(1, 1);
  const cv::Mat far = distance.isContinuous() ? distance.reshape(1, 1) : distance.clone().reshape(1, 1);
  std::vector<float> sorted(far.begin<float>(), far.end<float>());
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
  const float nearSheet = float(kTuning.bandNearSheetShare) * sorted[sorted.size() / 2];
  int run = 0, nearRun = 0;
  const int allowedGap = std::max(2, length / 200);
  for (int i = 0; i < length; ++i) {
    run = flat.at<uint8_t>(0, i) ? 0 : run + 1;
    nearRun = far.at<float>(0, i) < nearSheet ? nearRun + 1 : 0;
    if (run > allowedGap || nearRun > 2 * allowedGap) return false;
  }
  return true;
}

EdgeStrips RemoveBands(cv::Mat& mask, const cv::Mat& distance) {
  // Every edge is judged on the mask as found: a band taken away along one
  // edge first would leave a gap at the end of every line along the edge
  // beside it, where a lid shadow and the lamp's fall-off meet at a corner.
  const cv::Mat found = mask.clone();
  auto strip = [&](bool rows, bool fromStart) {
    const int count = rows ? mask.rows : mask.cols;
    int i = 0;
    for (; i < int(kTuning.bandMaxShare * count); ++i) {
      const int at = fromStart ? i : count - 1 - i;
      const cv::Mat line = rows ? found.row(at) : found.col(at);
      if (!IsBandLine(line, rows ? distance.row(at) : distance.col(at))) break;
      (rows ? mask.row(at) : mask.col(at)).setTo(0);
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

// Prints running along the scan's edge can cover most of a line past the
// band, and the line's typical colour is then theirs; the bed between them is
// still the sheet's colour darkened, far enough from the sheet to be taken
// for foreground. When enough of the line is such bed, `bed` is its colour.
bool BedBetweenPrints(const cv::Mat& colour, const cv::Mat& sheet, double threshold, cv::Vec3d& bed) {
  std::array<std::vector<float>, 3> channels;
  const int length = int(colour.total());
  const bool row = colour.rows == 1;
  for (int j = 0; j < length; ++j) {
    const cv::Vec3b p = colour.at<cv::Vec3b>(row ? 0 : j, row ? j : 0);
    const cv::Vec3f q = sheet.at<cv::Vec3f>(row ? 0 : j, row ? j : 0);
    const cv::Vec3d c(p[0], p[1], p[2]), paper(q[0], q[1], q[2]);
    const double share = c.dot(paper) / std::max(1.0, paper.dot(paper));
    if (share >= 1.0 || cv::norm(c - paper) <= threshold || cv::norm(c - paper * share) > kTuning.bandTailGreyLevels)
      continue;
    for (int k = 0; k < 3; ++k) channels[size_t(k)].push_back(float(c[k]));
  }
  if (channels[0].size() < kTuning.bandTailMinBedShare * length) return false;
  for (int k = 0; k < 3; ++k) {
    std::vector<float>& v = channels[size_t(k)];
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    bed[k] = v[v.size() / 2];
  }
  return true;
}

// The lamp's fall-off fades into the sheet over many lines past the band
// taken away: lines still mostly foreground, yet with the gaps of white
// frames and borders in them, that join every print near that edge into one
// region. Along each such line the bed is one colour, the sheet's colour
// darkened: a pixel of about that colour is bed.
void ClearBandTails(cv::Mat& mask, const cv::Mat& smooth, const cv::Mat& surface, const cv::Mat& distance,
                    const EdgeStrips& strips, double threshold) {
  auto median = [](std::vector<float>& v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return double(v[v.size() / 2]);
  };
  for (size_t e = 0; e < 4; ++e) {
    const bool rows = e < 2, fromStart = e % 2 == 0;
    const int count = rows ? mask.rows : mask.cols;
    for (int i = strips[e]; i < int(kTuning.bandMaxShare * count); ++i) {
      const int at = fromStart ? i : count - 1 - i;
      const cv::Mat colour = rows ? smooth.row(at) : smooth.col(at);
      const cv::Mat sheet = rows ? surface.row(at) : surface.col(at);
      const cv::Mat far = rows ? distance.row(at) : distance.col(at);
      std::vector<float> values(far.begin<float>(), far.end<float>());
      if (median(values) <= threshold) break;
      cv::Vec3d bed, paper;
      for (int c = 0; c < 3; ++c) {
        std::vector<float> channel, own;
        for (int j = 0; j < int(colour.total()); ++j) {
          channel.push_back(float(colour.at<cv::Vec3b>(rows ? 0 : j, rows ? j : 0)[c]));
          own.push_back(sheet.at<cv::Vec3f>(rows ? 0 : j, rows ? j : 0)[c]);
        }
        bed[c] = median(channel), paper[c] = median(own);
      }
      // The line's typical colour is the bed's only when it is the sheet's
      // colour darkened; a print along the edge is some other colour.
      const double share = bed.dot(paper) / std::max(1.0, paper.dot(paper));
      if ((share >= 1.0 || cv::norm(bed - paper * share) > kTuning.bandTailGreyLevels) &&
          !BedBetweenPrints(colour, sheet, threshold, bed))
        break;
      cv::Mat line = rows ? mask.row(at) : mask.col(at);
      for (int j = 0; j < int(line.total()); ++j) {
        const cv::Vec3b p = colour.at<cv::Vec3b>(rows ? 0 : j, rows ? j : 0);
        if (cv::norm(cv::Vec3d(p[0], p[1], p[2]) - bed) <= threshold) line.at<uint8_t>(rows ? 0 : j, rows ? j : 0) = 0;
      }
    }
  }
}

void FillHoles(cv::Mat& mask) {
  cv::Mat padded;
  cv::copyMakeBorder(mask, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::floodFill(padded, cv::Point(0, 0), cv::Scalar(255));
  cv::Mat holes = ~padded(cv::Rect(1, 1, mask.cols, mask.rows));
  mask |= holes;
}

double ColourThreshold(const SheetModel& model, const DetectionOptions& options) {
  return std::max(kTuning.minContrast, options.contrastSigmas * model.residualSpread);
}

cv::Mat DistanceIgnoringClippedWhite(const cv::Mat& image, const SheetModel& model) {
  cv::Mat distance = DistanceFromSheet(image, model.surface);
  distance.setTo(0, ClippedWhite(image, model.global));
  return distance;
}

// Euclidean BGR distance from the surface of the mean over each square whose
// sums `sums` holds (CV_16UC3, `count` pixels a square).
cv::Mat DistanceOfMeans(const cv::Mat& sums, int count, const cv::Mat& surface) {
  cv::Mat distance(sums.size(), CV_32F);
  const float share = 1.0f / float(count);
  for (int y = 0; y < sums.rows; ++y) {
    const cv::Vec3w* p = sums.ptr<cv::Vec3w>(y);
    const cv::Vec3f* s = surface.ptr<cv::Vec3f>(y);
    float* d = distance.ptr<float>(y);
    for (int x = 0; x < sums.cols; ++x) {
      const float b = p[x][0] * share - s[x][0], g = p[x][1] * share - s[x][1], r = p[x][2] * share - s[x][2];
      d[x] = b * b + g * g + r * r;
    }
  }
  cv::sqrt(distance, distance);
  return distance;
}

// A night picture on a black lid crosses the lid's own level somewhere
// between its lit middle and its dark edges: a ring or a band of it lies
// within a pixel's threshold of the lid and cuts the print into pieces.
// Averaged over a few pixels the lid's noise falls away, while the picture
// there still differs by a few levels; such faint parts join the foreground
// where they touch it. A faint part reaching the scan's edge is the lamp's
// fall-off or a band's soft inner side, and stays sheet. On light paper the
// scanner's shading beside a print is as strong as a faint part, and none is
// looked for.
void JoinFaintParts(cv::Mat& mask, const cv::Mat& smooth, const SheetModel& model, const DetectionOptions& options) {
  if (cv::norm(model.global.bgr) >= kTuning.faintSheetMaxLength) return;
  const int side = kTuning.faintAveragePx;
  // Sums over whole squares in 16 bits, so that the filter runs on integers.
  static_assert(kTuning.faintAveragePx * kTuning.faintAveragePx * 255 <= 65535, "a square's sum fits 16 bits");
  cv::Mat sums;
  cv::boxFilter(smooth, sums, CV_16U, cv::Size(side, side), cv::Point(-1, -1), false);
  const double threshold =
      std::max(kTuning.faintMinContrast, options.contrastSigmas * model.residualSpread / side);
  cv::Mat faint = (DistanceOfMeans(sums, side * side, model.surface) > threshold) & ~mask;
  // The averaging spreads every clear edge outwards by half its square: a
  // ring that thin is no faint part.
  cv::morphologyEx(faint, faint, cv::MORPH_OPEN, Kernel(side));
  cv::Mat labels;
  const int count = cv::connectedComponents(faint, labels, 8, CV_32S);
  if (count < 2) return;
  cv::Mat touching;
  cv::dilate(mask, touching, Kernel(3));
  std::vector<uint8_t> joins(size_t(count), 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    const uint8_t* t = touching.ptr<uint8_t>(y);
    for (int x = 0; x < labels.cols; ++x)
      if (t[x]) joins[size_t(l[x])] = 1;
  }
  for (int x = 0; x < labels.cols; ++x)
    joins[size_t(labels.at<int>(0, x))] = joins[size_t(labels.at<int>(labels.rows - 1, x))] = 0;
  for (int y = 0; y < labels.rows; ++y)
    joins[size_t(labels.at<int>(y, 0))] = joins[size_t(labels.at<int>(y, labels.cols - 1))] = 0;
  joins[0] = 0;
  for (int y = 0; y < labels.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    uint8_t* m = mask.ptr<uint8_t>(y);
    for (int x = 0; x < labels.cols; ++x)
      if (joins[size_t(l[x])]) m[x] = 255;
  }
}

}  // namespace

Foreground FindForeground(const cv::Mat& smooth, const SheetModel& model, const DetectionOptions& options) {
  Foreground found;
  const cv::Mat distance = DistanceIgnoringClippedWhite(smooth, model);
  found.colour = distance > ColourThreshold(model, options);
  cv::Mat clean;
  cv::morphologyEx(found.colour, clean, cv::MORPH_OPEN, Kernel(3));
  cv::Mat mask = clean | EdgeMask(smooth, model);
  found.strips = RemoveBands(mask, distance);
  ClearBandTails(mask, smooth, model.surface, distance, found.strips, ColourThreshold(model, options));
  JoinFaintParts(mask, smooth, model, options);
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, Kernel(3));
  FillHoles(mask);
  const int shortSide = std::min(smooth.cols, smooth.rows);
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN, Kernel(std::clamp(shortSide / kTuning.speckOpeningDivisor, 3, 9) | 1));
  found.solid = mask;
  return found;
}

cv::Mat SharpColourMask(const cv::Mat& reduced, const SheetModel& model, const DetectionOptions& options) {
  return DistanceIgnoringClippedWhite(reduced, model) > ColourThreshold(model, options);
}

}  // namespace sheetsplit::internal
