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
