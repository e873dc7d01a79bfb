// The sheet's colour, read from the scan: the flat colour that reaches furthest
// across it, then a surface that follows the lighting from one side to the
// other.
#include <algorithm>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/detection/stages.h"

namespace sheetsplit::internal {
namespace {

constexpr int kBinWidth = kTuning.colourBinWidth;
constexpr int kBins = 256 / kBinWidth;  // per channel

int BinIndex(int b, int g, int r) { return (b * kBins + g) * kBins + r; }

cv::Vec3d MaskedMedianColour(const cv::Mat& bgr, const cv::Mat& mask) {
  int histogram[3][256] = {};
  int total = 0;
  for (int y = 0; y < bgr.rows; ++y) {
    const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
    const uint8_t* m = mask.ptr<uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x)
      if (m[x]) ++histogram[0][p[x][0]], ++histogram[1][p[x][1]], ++histogram[2][p[x][2]], ++total;
  }
  if (total == 0) return {-1, -1, -1};
  cv::Vec3d median;
  for (int c = 0; c < 3; ++c) {
    int seen = 0, i = 0;
    while (i < 255 && 2 * (seen + histogram[c][i]) < total) seen += histogram[c][i++];
    median[c] = i;
  }
  return median;
}

// Quantile of non-negative values (distances, gradients) over the masked
// pixels, by a histogram of eighth steps: the sheet's statistics need no more.
double MaskedQuantile(const cv::Mat& values, const cv::Mat& mask, double q) {
  constexpr int kSteps = 8, kBins = 512 * kSteps;
  std::vector<int> histogram(kBins, 0);
  long total = 0;
  for (int y = 0; y < values.rows; ++y) {
    const float* v = values.ptr<float>(y);
    const uint8_t* m = mask.ptr<uint8_t>(y);
    for (int x = 0; x < values.cols; ++x)
      if (m[x]) ++histogram[size_t(std::clamp(int(v[x] * kSteps), 0, kBins - 1))], ++total;
  }
  if (total == 0) return 0;
  const long wanted = long(double(total - 1) * q);
  long seen = 0;
  for (int i = 0; i < kBins; ++i) {
    seen += histogram[size_t(i)];
    if (seen > wanted) return (i + 0.5) / kSteps;
  }
  return double(kBins) / kSteps;
}

double MaskedMedianFloat(const cv::Mat& values, const cv::Mat& mask) { return MaskedQuantile(values, mask, 0.5); }

cv::Mat WithinDistance(const cv::Mat& bgr, const cv::Vec3d& colour, double distance) {
  cv::Mat near(bgr.size(), CV_8U);
  const double limit = distance * distance;
  for (int y = 0; y < bgr.rows; ++y) {
    const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
    uint8_t* n = near.ptr<uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      const double db = p[x][0] - colour[0], dg = p[x][1] - colour[1], dr = p[x][2] - colour[2];
      n[x] = db * db + dg * dg + dr * dr <= limit ? 255 : 0;
    }
  }
  return near;
}

// Pixels whose neighbourhood is flat: the sheet is mostly flat, and so it is
// among the flat pixels that its colour is looked for.
cv::Mat FlatPixels(const cv::Mat& magnitude) {
  const cv::Mat all(magnitude.size(), CV_8U, cv::Scalar(255));
  const double median = MaskedMedianFloat(magnitude, all);
  return magnitude <= std::max(median, 1.0);
}

// The sheet's colour is the flat colour whose pixels reach furthest across the
// scan in one piece. A photograph's sky or wall can hold more pixels than the
// paper between the prints, but it stays inside its print, while the sheet
// runs between every print and round them.
cv::Vec3d DominantSheetColour(const cv::Mat& bgr, const cv::Mat& flat) {
  std::vector<int> counts(size_t(kBins * kBins * kBins), 0);
  for (int y = 0; y < bgr.rows; ++y) {
    const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
    const uint8_t* f = flat.ptr<uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x)
      if (f[x]) ++counts[size_t(BinIndex(p[x][0] / kBinWidth, p[x][1] / kBinWidth, p[x][2] / kBinWidth))];
  }
  // Neighbouring bins together, so that a colour on a bin boundary is not split.
  struct Candidate { int b, g, r; long count; };
  std::vector<Candidate> candidates;
  for (int b = 0; b < kBins; ++b)
    for (int g = 0; g < kBins; ++g)
      for (int r = 0; r < kBins; ++r) {
        if (counts[size_t(BinIndex(b, g, r))] == 0) continue;
        long sum = 0;
        for (int db = -1; db <= 1; ++db)
          for (int dg = -1; dg <= 1; ++dg)
            for (int dr = -1; dr <= 1; ++dr) {
              const int nb = b + db, ng = g + dg, nr = r + dr;
              if (nb < 0 || ng < 0 || nr < 0 || nb >= kBins || ng >= kBins || nr >= kBins) continue;
              sum += counts[size_t(BinIndex(nb, ng, nr))];
            }
        candidates.push_back({b, g, r, sum});
      }
  if (candidates.empty()) return {255, 255, 255};
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& c) { return a.count > c.count; });

  // The strongest few that are not next to a stronger one.
  std::vector<Candidate> peaks;
  for (const Candidate& c : candidates) {
    if (int(peaks.size()) == kTuning.colourPeaks || double(c.count) < kTuning.colourPeakMinShare * double(candidates.front().count))
      break;
    const bool nearStronger = std::any_of(peaks.begin(), peaks.end(), [&](const Candidate& p) {
      return std::abs(p.b - c.b) <= 2 && std::abs(p.g - c.g) <= 2 && std::abs(p.r - c.r) <= 2;
    });
    if (!nearStronger) peaks.push_back(c);
  }

  // Each peak's widest piece, the peaks side by side; the first of equals wins,
  // as in one pass over the peaks in order.
  struct Reach {
    int reach = -1, pixels = -1;
    bool Beats(const Reach& other) const {
      return reach > other.reach || (reach == other.reach && pixels > other.pixels);
    }
  };
  std::vector<Reach> reaches(peaks.size());
  const double imageArea = double(bgr.total());
  auto centreOf = [](const Candidate& peak) {
    return cv::Vec3d{(peak.b + 0.5) * kBinWidth, (peak.g + 0.5) * kBinWidth, (peak.r + 0.5) * kBinWidth};
  };
  cv::parallel_for_(cv::Range(0, int(peaks.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      cv::Mat near = WithinDistance(bgr, centreOf(peaks[size_t(i)]), 2.0 * kBinWidth);
      cv::morphologyEx(near, near, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
      cv::Mat labels, stats, centroids;
      const int count = cv::connectedComponentsWithStats(near, labels, stats, centroids, 8, CV_32S);
      for (int label = 1; label < count; ++label) {
        const double box = double(stats.at<int>(label, cv::CC_STAT_WIDTH)) * stats.at<int>(label, cv::CC_STAT_HEIGHT);
        // Reach in twentieths of the scan, so that two colours that both span
        // it are told apart by their pixels.
        const Reach r{int(std::lround(20.0 * box / imageArea)), stats.at<int>(label, cv::CC_STAT_AREA)};
        if (r.Beats(reaches[size_t(i)])) reaches[size_t(i)] = r;
      }
    }
  });
  cv::Vec3d best{255, 255, 255};
  Reach bestReach;
  for (size_t i = 0; i < peaks.size(); ++i)
    if (reaches[i].Beats(bestReach)) bestReach = reaches[i], best = centreOf(peaks[i]);
  return best;
}

// How far a colour lies from every colour light can make of `reference`, in
// levels: a lamp scales the paper's colour, and a lid's shadow or the lamp's
// fall-off mixes grey into it, both within the plane of the reference and grey.
double HueTurn(const cv::Vec3d& colour, const cv::Vec3d& reference) {
  const cv::Vec3d normal = reference.cross(cv::Vec3d(1, 1, 1));
  const double length = cv::norm(normal);
  if (length < 1e-3 * std::max(1.0, cv::norm(reference))) {
    const double square = reference.dot(reference);
    return square <= 0 ? 0 : cv::norm(colour - reference * (colour.dot(reference) / square));
  }
  return std::abs(colour.dot(normal)) / length;
}

// Cells whose median is a washed-out picture, close enough to the paper's
// colour to be taken for sheet, unmeasured again: the surface would follow the
// picture and leave it sheet. `turn` holds each cell's hue turn from the
// paper, 0 where none is weighed. A picture covers a block of cells; a
// washed-out border turns as little over a ring only a cell wide, which the
// border searches read against the surface as it stands, and is kept unless
// it lies further off than any paper.
void UnmeasureTurnedCells(const cv::Mat& turn, cv::Mat& known) {
  const cv::Mat turned = turn > kTuning.surfaceCellMaxHueTurn;
  cv::Mat labels;
  const int count = cv::connectedComponents(turned, labels, 8, CV_32S);
  std::vector<uint8_t> block(size_t(count), 0);
  for (int y = 0; y < turned.rows; ++y)
    for (int x = 0; x < turned.cols; ++x) {
      if (!turned.at<uint8_t>(y, x)) continue;
      int neighbours = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int ny = y + dy, nx = x + dx;
          if ((dx != 0 || dy != 0) && ny >= 0 && nx >= 0 && ny < turned.rows && nx < turned.cols &&
              turned.at<uint8_t>(ny, nx))
            ++neighbours;
        }
      if (neighbours >= kTuning.surfaceBlockMinNeighbours) block[size_t(labels.at<int>(y, x))] = 1;
    }
  for (int y = 0; y < turned.rows; ++y)
    for (int x = 0; x < turned.cols; ++x)
      if (turned.at<uint8_t>(y, x) &&
          (block[size_t(labels.at<int>(y, x))] || turn.at<float>(y, x) > kTuning.surfaceCellFarHueTurn))
        known.at<uint8_t>(y, x) = 0;
}

// The lamp's fall-off along a scan's edge can be steeper than a cell: the
// blurred cells spread it over the paper above it, which then reads brighter
// than the surface and joins the prints near that edge. Light scales each
// line along the edge alike, so each line takes the median share of the
// surface's brightness its own sheet pixels have.
void LevelEdgeLines(const cv::Mat& bgr, const cv::Mat& sheetPixels, int cellPx, cv::Mat& surface) {
  const int depth = kTuning.surfaceEdgeLineCells * cellPx;
  std::vector<float> shares, lineShares;
  for (int e = 0; e < 4; ++e) {
    const bool rows = e < 2, fromStart = e % 2 == 0;
    const int count = rows ? bgr.rows : bgr.cols, length = rows ? bgr.cols : bgr.rows;
    if (depth >= count / 2) continue;
    // The fall-off only darkens towards the edge: no line is lit more than
    // the paper past its reach, and a pixel lit more is a white frame's or
    // border's, which can fill much of a line.
    const int inner = fromStart ? depth : count - 1 - depth;
    const cv::Mat reference = (rows ? surface.row(inner) : surface.col(inner)).clone();
    lineShares.assign(size_t(depth), 1.0f);
    float most = 1.0f;
    for (int i = 0; i < depth; ++i) {
      const int at = fromStart ? i : count - 1 - i;
      shares.clear();
      for (int j = 0; j < length; ++j) {
        const int y = rows ? at : j, x = rows ? j : at;
        if (!sheetPixels.at<uint8_t>(y, x)) continue;
        const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
        const cv::Vec3f s = surface.at<cv::Vec3f>(y, x);
        const cv::Vec3f r = reference.at<cv::Vec3f>(rows ? 0 : j, rows ? j : 0);
        const float level = s[0] + s[1] + s[2], own = float(p[0] + p[1] + p[2]);
        if (level > 0 && own <= r[0] + r[1] + r[2]) shares.push_back(own / level);
      }
      if (shares.size() < kTuning.surfaceCellMinShare * length) continue;
      std::nth_element(shares.begin(), shares.begin() + std::ptrdiff_t(shares.size() / 2), shares.end());
      lineShares[size_t(i)] = shares[shares.size() / 2];
      most = std::max(most, lineShares[size_t(i)]);
    }
    // A gentle fall-off the cells follow well enough is left as it is: the
    // paper beside a frame's margin there is what tells the margin apart.
    if (most < 1.0f + float(kTuning.surfaceEdgeMinRise)) continue;
    for (int i = 0; i < depth; ++i) {
      const float share = lineShares[size_t(i)];
      if (share <= 1.0f) continue;
      const int at = fromStart ? i : count - 1 - i;
      for (int j = 0; j < length; ++j) {
        cv::Vec3f& s = surface.at<cv::Vec3f>(rows ? at : j, rows ? j : at);
        const cv::Vec3f r = reference.at<cv::Vec3f>(rows ? 0 : j, rows ? j : 0);
        const float level = s[0] + s[1] + s[2];
        s *= std::max(1.0f, std::min(share, (r[0] + r[1] + r[2]) / std::max(1.0f, level)));
      }
    }
  }
}

// Median sheet colour per cell of a coarse grid, cells without enough sheet
// filled from their neighbours, smoothed and spread back over every pixel.
cv::Mat FitSurface(const cv::Mat& bgr, const cv::Mat& sheetPixels, const cv::Vec3d& fallback) {
  const int cellPx = std::max(8, std::max(bgr.cols, bgr.rows) / kTuning.surfaceCells);
  const int gw = (bgr.cols + cellPx - 1) / cellPx, gh = (bgr.rows + cellPx - 1) / cellPx;
  cv::Mat grid(gh, gw, CV_32FC3, cv::Scalar::all(0));
  cv::Mat known(gh, gw, CV_8U, cv::Scalar(0));
  cv::Mat turn(gh, gw, CV_32F, cv::Scalar(0));
  // A black lid's grain turns a cell's hue as far as a picture does. A white
  // sky or border brighter than the paper is left to the clipped-white test
  // and the border searches, which read it against the surface as it stands;
  // a picture washed out towards the paper stays darker than the paper.
  const bool lightSheet = cv::norm(fallback) >= kTuning.faintSheetMaxLength;
  for (int gy = 0; gy < gh; ++gy)
    for (int gx = 0; gx < gw; ++gx) {
      const cv::Rect cell(gx * cellPx, gy * cellPx, std::min(cellPx, bgr.cols - gx * cellPx),
                          std::min(cellPx, bgr.rows - gy * cellPx));
      if (cv::countNonZero(sheetPixels(cell)) < kTuning.surfaceCellMinShare * cell.area()) continue;
      const cv::Vec3d m = MaskedMedianColour(bgr(cell), sheetPixels(cell));
      grid.at<cv::Vec3f>(gy, gx) = cv::Vec3f(float(m[0]), float(m[1]), float(m[2]));
      known.at<uint8_t>(gy, gx) = 1;
      if (lightSheet && m.dot(fallback) < fallback.dot(fallback))
        turn.at<float>(gy, gx) = float(HueTurn(m, fallback));
    }
  UnmeasureTurnedCells(turn, known);
  if (cv::countNonZero(known) == 0) return cv::Mat(bgr.size(), CV_32FC3, cv::Scalar(fallback[0], fallback[1], fallback[2]));
  // Grow the known cells outwards, each unknown cell taking the mean of its
  // known neighbours, until the grid is full.
  while (cv::countNonZero(known) < gw * gh) {
    cv::Mat nextGrid = grid.clone(), nextKnown = known.clone();
    for (int gy = 0; gy < gh; ++gy)
      for (int gx = 0; gx < gw; ++gx) {
        if (known.at<uint8_t>(gy, gx)) continue;
        cv::Vec3f sum(0, 0, 0);
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int y = gy + dy, x = gx + dx;
            if (y < 0 || x < 0 || y >= gh || x >= gw || !known.at<uint8_t>(y, x)) continue;
            sum += grid.at<cv::Vec3f>(y, x);
            ++n;
          }
        if (n == 0) continue;
        nextGrid.at<cv::Vec3f>(gy, gx) = sum / float(n);
        nextKnown.at<uint8_t>(gy, gx) = 1;
      }
    grid = nextGrid;
    known = nextKnown;
  }
  cv::GaussianBlur(grid, grid, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
  // Each grid value stands for its cell's centre.
  cv::Mat surface;
  const cv::Mat map = (cv::Mat_<double>(2, 3) << 1.0 / cellPx, 0, 0.5 / cellPx - 0.5, 0, 1.0 / cellPx,
                       0.5 / cellPx - 0.5);
  cv::warpAffine(grid, surface, map, bgr.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  LevelEdgeLines(bgr, sheetPixels, cellPx, surface);
  return surface;
}

}  // namespace

cv::Mat AsBgr8(const cv::Mat& image) {
  cv::Mat eight;
  if (image.depth() == CV_16U) image.convertTo(eight, CV_8U, 1.0 / 257.0);
  else if (image.depth() != CV_8U) image.convertTo(eight, CV_8U);
  else eight = image;
  if (eight.channels() == 3) return eight;
  cv::Mat bgr;
  if (eight.channels() == 1) cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
  else cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

cv::Mat ReducedBgr8(const cv::Mat& image, int longestSidePx) {
  const int longest = std::max(image.cols, image.rows);
  cv::Mat reduced = image;
  if (longest > longestSidePx) {
    const double scale = double(longestSidePx) / longest;
    const cv::Size size(std::max(1, int(std::lround(image.cols * scale))),
                        std::max(1, int(std::lround(image.rows * scale))));
    cv::resize(image, reduced, size, 0, 0, cv::INTER_AREA);
  }
  cv::Mat bgr = AsBgr8(reduced);
  return bgr.data == image.data ? bgr.clone() : bgr;
}

namespace {

cv::Mat DistanceFromColour(const cv::Mat& reduced, const cv::Vec3d& colour) {
  cv::Mat distance(reduced.size(), CV_32F);
  const float b = float(colour[0]), g = float(colour[1]), r = float(colour[2]);
  for (int y = 0; y < reduced.rows; ++y) {
    const cv::Vec3b* p = reduced.ptr<cv::Vec3b>(y);
    float* d = distance.ptr<float>(y);
    for (int x = 0; x < reduced.cols; ++x) {
      const float db = p[x][0] - b, dg = p[x][1] - g, dr = p[x][2] - r;
      d[x] = db * db + dg * dg + dr * dr;
    }
  }
  // One vectorised root over the whole copy: a root per pixel in the loop keeps
  // the compiler from vectorising it, and both are correctly rounded.
  cv::sqrt(distance, distance);
  return distance;
}

}  // namespace

cv::Mat DistanceFromSheet(const cv::Mat& reduced, const cv::Mat& surface) {
  cv::Mat distance(reduced.size(), CV_32F);
  for (int y = 0; y < reduced.rows; ++y) {
    const cv::Vec3b* p = reduced.ptr<cv::Vec3b>(y);
    const cv::Vec3f* s = surface.ptr<cv::Vec3f>(y);
    float* d = distance.ptr<float>(y);
    for (int x = 0; x < reduced.cols; ++x) {
      const float db = p[x][0] - s[x][0], dg = p[x][1] - s[x][1], dr = p[x][2] - s[x][2];
      d[x] = db * db + dg * dg + dr * dr;
    }
  }
  cv::sqrt(distance, distance);  // vectorised, as in DistanceFromColour
  return distance;
}

// Pixels near enough the reference (the sheet's colour, or its surface where
// given) to be the sheet under other light: within `levels` (the BGR
// distance), or `noise` where that is more. Light scales a colour: a lamp's
// fall-off darkens the sheet towards the scan's edge, and nothing brightens it
// by more than a few per cent or turns its hue. On a sheet as dark as a black
// lid a window of fixed levels spans more than the sheet's own brightness and
// takes in the dark prints lying on it, whose cells then pull the lighting
// surface up to their own colour; the window is held to shares of the
// colour's length there. Light sheets keep the whole window, read from
// `distance` alone. `darkened` admits the fall-off; without it the window is
// the sheet's colour itself, where its noise is measured.
cv::Mat UnderOtherLight(const cv::Mat& bgr, const cv::Mat& distance, const cv::Vec3d& colour, const cv::Mat& surface,
                        double levels, double noise, bool darkened) {
  const double length = cv::norm(colour);
  auto limit = [&](double share) { return float(std::max(noise, std::min(levels, share * length))); };
  const float within = float(std::max(noise, levels));
  const float brighter = limit(kTuning.lightMaxRise), offHue = limit(kTuning.lightMaxHueShift);
  const float darker = limit(darkened ? kTuning.lightMaxFall : kTuning.lightMaxRise);
  if (std::min({brighter, offHue, darker}) >= within) return distance <= within;
  cv::Mat near(bgr.size(), CV_8U);
  const float hueSquared = offHue * offHue, riseSquared = brighter * brighter, fallSquared = darker * darker;
  for (int y = 0; y < bgr.rows; ++y) {
    const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
    const cv::Vec3f* s = surface.empty() ? nullptr : surface.ptr<cv::Vec3f>(y);
    const float* d = distance.ptr<float>(y);
    uint8_t* n = near.ptr<uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3f c = s != nullptr ? s[x] : cv::Vec3f(float(colour[0]), float(colour[1]), float(colour[2]));
      const cv::Vec3f v(p[x][0], p[x][1], p[x][2]);
      // The pixel is the reference scaled by its light plus a turn of hue;
      // both are compared times the reference's length, squared, which
      // spares a root and a division a pixel.
      const float cc = c.dot(c), vc = v.dot(c);
      const float light = vc - cc, hue = v.dot(v) * cc - vc * vc;
      const bool sheetLike = d[x] <= within && hue <= hueSquared * cc &&
                             light * light <= (light > 0 ? riseSquared : fallSquared) * cc;
      n[x] = sheetLike ? 255 : 0;
    }
  }
  return near;
}

// The spread is read from the 90th percentile of the sheet pixels' distances,
// not from their median: paper fibre moves all three channels together, and
// its tail is what makes specks.
double Spread(const cv::Mat& distance, const cv::Mat& sheet) {
  return MaskedQuantile(distance, sheet, 0.9) / 2.0;
}

cv::Mat ClippedWhite(const cv::Mat& reduced, const SheetColour& sheet) {
  const cv::Vec3d& c = sheet.bgr;
  if (std::min({c[0], c[1], c[2]}) < 170) return cv::Mat(reduced.size(), CV_8U, cv::Scalar(0));
  cv::Mat lowest;
  cv::Mat channels[3];
  cv::split(reduced, channels);
  lowest = cv::min(cv::min(channels[0], channels[1]), channels[2]);
  return lowest >= std::max(250.0, std::max({c[0], c[1], c[2]}) + 3);
}

cv::Mat GradientMagnitude(const cv::Mat& bgr) {
  cv::Mat grey, gx, gy, magnitude;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Sobel(grey, gx, CV_32F, 1, 0);
  cv::Sobel(grey, gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, magnitude);
  return magnitude;
}

SheetModel BuildSheetModel(const cv::Mat& reduced, const cv::Mat& exclude, const cv::Vec3d* knownColour,
                           const cv::Mat& gradient) {
  SheetModel model;
  model.gradient = gradient.size() == reduced.size() ? gradient : GradientMagnitude(reduced);
  const cv::Mat flat = FlatPixels(model.gradient);
  cv::Vec3d colour;
  if (knownColour != nullptr) {
    colour = *knownColour;
  } else {
    // Where the sheet lies needs no detail: a copy a few hundred pixels across
    // shows the paper between the prints.
    cv::Mat small = internal::ReducedBgr8(reduced, kTuning.colourSearchSidePx);
    colour = DominantSheetColour(small, FlatPixels(GradientMagnitude(small)));
  }

  // Settle on the median of the pixels near the peak, then on a surface that
  // follows the lighting across the sheet.
  cv::Mat near = WithinDistance(reduced, colour, 2.0 * kBinWidth) & flat;
  if (cv::countNonZero(near) > 0) colour = MaskedMedianColour(reduced, near);
  const cv::Mat flatDistance = DistanceFromColour(reduced, colour);
  near = UnderOtherLight(reduced, flatDistance, colour, cv::Mat(), 2.0 * kBinWidth, 0.0, false) & flat;
  double spread = std::max(0.5, Spread(flatDistance, near));

  SheetColour estimate;
  estimate.bgr = colour;
  cv::Mat allowed = ~ClippedWhite(reduced, estimate);
  if (!exclude.empty()) allowed &= ~exclude;
  cv::Mat candidates =
      UnderOtherLight(reduced, flatDistance, colour, cv::Mat(), 3.0 * kBinWidth, 6.0 * spread, true) & allowed;
  cv::Mat surface = FitSurface(reduced, candidates, colour);
  {
    const cv::Mat distance = DistanceFromSheet(reduced, surface);
    const cv::Mat sheet = UnderOtherLight(reduced, distance, colour, surface, 1.5 * kBinWidth, 5.0 * spread, true) & allowed;
    spread = std::max(0.3, Spread(distance, sheet & flat));
    surface = FitSurface(reduced, sheet, colour);
  }
  const cv::Mat distance = DistanceFromSheet(reduced, surface);
  model.sheetPixels = (distance <= std::max(4.0, 4.0 * spread)) & allowed;
  model.residualSpread = spread;
  model.surface = surface;
  const cv::Vec3d median = MaskedMedianColour(reduced, model.sheetPixels);
  model.global.bgr = median[0] < 0 ? colour : median;
  model.global.noiseSigma = spread;
  return model;
}

}  // namespace sheetsplit::internal

namespace sheetsplit {

SheetColour EstimateSheetColour(const cv::Mat& image) {
  if (image.empty()) return {};
  cv::Mat reduced = internal::ReducedBgr8(image, 800);
  cv::GaussianBlur(reduced, reduced, cv::Size(3, 3), 0);
  return internal::BuildSheetModel(reduced).global;
}

cv::Scalar FillValueFor(const cv::Mat& image, const SheetColour& sheet) {
  const double unit = image.depth() == CV_16U ? 257.0 : 1.0;
  const cv::Vec3d& c = sheet.bgr;
  if (image.channels() == 1) return cv::Scalar((0.114 * c[0] + 0.587 * c[1] + 0.299 * c[2]) * unit);
  return cv::Scalar(c[0] * unit, c[1] * unit, c[2] * unit, 255 * unit);
}

}  // namespace sheetsplit
