// Synthetic sample sheets with exact truth: photographs drawn from gradients,
// shapes and text, laid at known places and angles on paper that is unevenly
// lit, noisy and dusty, then passed once through JPEG as a scanner would.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/imaging.h"
#include "tools/sheetsplit/seeded_random.h"

namespace sheetsplit {
namespace {

// Angles are kept in degrees throughout and turned into radians in ToSheet and LayPhoto, which
// must agree or the drawn print leaves its true corners.
constexpr double kPi = 3.14159265358979323846;

// Where a photograph lies, in sheet pixels. The size is measured before the turn by angleDegrees
// but after any quarter turn, so a sideways print is taller than wide here.
struct Placement {
  cv::Point2d centre;
  cv::Size2d size;  // as it lies
  double angleDegrees;
};

// Level point of a placed photograph to sheet point: turned counter-clockwise on
// screen about its centre, the same sense as the host's crop.
cv::Point2d ToSheet(const Placement& p, const cv::Point2d& level) {
  // The signs allow for y running down: at 90 degrees the offset (10, 0) becomes (0, -10), so a
  // point to the right of the centre moves up on the screen.
  const double r = p.angleDegrees * kPi / 180.0, c = std::cos(r), s = std::sin(r);
  const cv::Point2d d = level - p.centre;
  return p.centre + cv::Point2d(d.x * c + d.y * s, -d.x * s + d.y * c);
}

// Clockwise on screen from the top-left as it lies. Overlap takes neighbouring entries as edges
// and the truth file states this order, so it must not change.
Quad Corners(const Placement& p) {
  const double hw = p.size.width / 2, hh = p.size.height / 2;
  const cv::Point2d c = p.centre;
  return {ToSheet(p, c + cv::Point2d(-hw, -hh)), ToSheet(p, c + cv::Point2d(hw, -hh)),
          ToSheet(p, c + cv::Point2d(hw, hh)), ToSheet(p, c + cv::Point2d(-hw, hh))};
}

// Separating-axis test on the two rectangles, each grown by half the gap.
bool Overlap(const Placement& a, const Placement& b, double gap) {
  Placement ga = a, gb = b;
  // Growing the full width by gap adds half of it on each side. With a gap of 40, two level prints
  // 39 pixels apart overlap and two 41 apart do not.
  ga.size = {a.size.width + gap, a.size.height + gap};
  gb.size = {b.size.width + gap, b.size.height + gap};
  const Quad qa = Corners(ga), qb = Corners(gb);
  // Opposite sides are parallel, so the first two edges of each rectangle supply all four axes the
  // test needs.
  for (const Quad* q : {&qa, &qb})
    for (size_t k = 0; k < 2; ++k) {
      const cv::Point2d edge = (*q)[k + 1] - (*q)[k];
      // Left unscaled, since both rectangles are projected on the same axis and just the order of
      // the values counts.
      const cv::Point2d axis(-edge.y, edge.x);
      double minA = 1e300, maxA = -1e300, minB = 1e300, maxB = -1e300;
      for (const auto& p : qa) minA = std::min(minA, p.dot(axis)), maxA = std::max(maxA, p.dot(axis));
      for (const auto& p : qb) minB = std::min(minB, p.dot(axis)), maxB = std::max(maxB, p.dot(axis));
      // One axis with daylight between the projections proves them apart. Touching counts as
      // overlap.
      if (maxA < minB || maxB < minA) return false;
    }
  return true;
}

// The four corners are enough because both shapes are convex. contains leaves out the right and
// bottom edges of the area.
bool Inside(const Placement& p, const cv::Rect2d& area) {
  for (const auto& c : Corners(p))
    if (!area.contains(c)) return false;
  return true;
}

void DrawText(cv::Mat& canvas, Random& random, const cv::Point& at, double scale) {
  static const char* const kWords[] = {"Summer", "1987", "Harbour", "Gathrix", "Picnic", "Aunt Rosa",
                                       "Lake", "Birthday", "Station", "Garden"};
  const std::string text = std::string(kWords[random.Int(0, 9)]) + " " + kWords[random.Int(0, 9)];
  // The point is the left end of the text's baseline, and text too long for the print is clipped.
  // Thickness follows the scale but stays at least 1: scale 0.35 gives int(0.7), which is 0, and
  // so 1.
  cv::putText(canvas, text, at, random.Chance(0.5) ? cv::FONT_HERSHEY_SIMPLEX : cv::FONT_HERSHEY_DUPLEX, scale,
              random.Colour(10, 120), std::max(1, int(scale * 2)), cv::LINE_AA);
}

// A photograph as it was printed, landscape, before any quarter turn.
cv::Mat DrawContent(Random& random, int width, int height, bool whiteBorder, bool lightSky, const cv::Vec3d& paper) {
  cv::Mat picture(height, width, CV_8UC3);
  const cv::Scalar from = random.Colour(30, 200), to = random.Colour(30, 200);
  for (int y = 0; y < height; ++y) {
    // Runs from 0 in the top row to 1 in the bottom one. The max keeps a picture one row high from
    // dividing by zero.
    const double t = double(y) / std::max(1, height - 1);
    picture.row(y).setTo(from * (1 - t) + to * t);
  }
  // One hundredth of the shorter side, so shapes and text keep their proportion at any size: a 300
  // by 200 print has unit 2 and circles of radius 12 to 44.
  const double unit = std::min(width, height) / 100.0;
  if (lightSky) {
    // A sky nearly as light as the paper across the top: the region must not
    // split off or be taken for sheet.
    const cv::Scalar sky(std::min(255.0, paper[0] + 12), std::max(0.0, paper[1] - 14), std::max(0.0, paper[2] - 30));
    // The top two fifths, laid before the shapes. Their centres start a quarter of the way down,
    // so some may stand against the sky.
    picture(cv::Rect(0, 0, width, height * 2 / 5)).setTo(sky);
  }
  const int shapes = random.Int(3, 6);
  for (int i = 0; i < shapes; ++i) {
    const cv::Point centre(random.Int(0, width - 1), random.Int(height / 4, height - 1));
    const cv::Scalar colour = random.Colour(20, 220);
    switch (random.Int(0, 2)) {
      case 0: cv::circle(picture, centre, int(random.Uniform(6, 22) * unit), colour, cv::FILLED, cv::LINE_AA); break;
      case 1: {
        const cv::Point size(int(random.Uniform(10, 35) * unit), int(random.Uniform(10, 35) * unit));
        cv::rectangle(picture, centre - size / 2, centre + size / 2, colour, cv::FILLED, cv::LINE_AA);
        break;
      }
      default: {
        std::vector<cv::Point> triangle;
        // Three points form a convex outline whatever is drawn, as fillConvexPoly requires.
        for (int k = 0; k < 3; ++k)
          triangle.push_back(centre + cv::Point(int(random.Uniform(-25, 25) * unit), int(random.Uniform(-25, 25) * unit)));
        cv::fillConvexPoly(picture, triangle, colour, cv::LINE_AA);
      }
    }
  }
  DrawText(picture, random, cv::Point(int(8 * unit), height - int(10 * unit)), 0.035 * unit * 10);
  // Prints are never sharper than the lens that took them.
  cv::GaussianBlur(picture, picture, cv::Size(0, 0), 0.8);

  cv::Mat print = picture;
  if (whiteBorder) {
    // A white border, on white paper a shade lighter than the paper.
    const int border = std::max(6, int(std::min(width, height) * 0.05));
    // Light means a mean channel value above 128. Paper of (225, 230, 235) then gets a border of
    // (234, 238, 241), hard to tell from the sheet, while dark paper gets a fixed near-white.
    const bool lightPaper = paper[0] + paper[1] + paper[2] > 3 * 128;
    const cv::Scalar white = lightPaper ? cv::Scalar(std::min(255.0, paper[0] + 9), std::min(255.0, paper[1] + 8),
                                                     std::min(255.0, paper[2] + 6))
                                        : cv::Scalar(238, 242, 245);
    print = cv::Mat(height, width, CV_8UC3, white);
        cv::Mat inner;
    // The whole picture is shrunk into the frame, not cropped, and the print keeps its outer size:
    // 300 by 200 with a border of 10 leaves 280 by 180.
    cv::resize(picture, inner, cv::Size(width - 2 * border, height - 2 * border), 0, 0, cv::INTER_AREA);
    inner.copyTo(print(cv::Rect(border, border, inner.cols, inner.rows)));
  }
  // The cut edge of a print scans a little darker than its face.
  cv::Mat edge = print.clone();
  // Drawn on a copy, so the two images differ in the outermost pixels alone. The blend leaves the
  // face unchanged and takes the rim to 85 percent, 240 to 204.
  cv::rectangle(edge, cv::Rect(0, 0, width, height), cv::Scalar(0, 0, 0), 1);
  cv::addWeighted(print, 0.85, edge, 0.15, 0, print);
  return print;
}

// Blends the content into the sheet in place. The mapping turns and shifts but does not scale, so
// content must measure exactly p.size.
void LayPhoto(cv::Mat& sheet, const cv::Mat& content, const Placement& p) {
  const Quad corners = Corners(p);
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& c : corners) x0 = std::min(x0, c.x), y0 = std::min(y0, c.y), x1 = std::max(x1, c.x), y1 = std::max(y1, c.y);
  // The box around the turned corners with a few pixels to spare for the soft edge, cut to the
  // sheet. An x range of 10.4 to 50.2 gives columns 8 to 53, as the right end is exclusive.
  const cv::Rect roi = cv::Rect(cv::Point(int(std::floor(x0)) - 2, int(std::floor(y0)) - 2),
                                cv::Point(int(std::ceil(x1)) + 3, int(std::ceil(y1)) + 3)) &
                       cv::Rect(0, 0, sheet.cols, sheet.rows);
  // Content pixel index (u, v) to the sheet pixel index inside the ROI: its
  // centre (u + 0.5, v + 0.5) turned into place, less half a pixel.
  const double r = p.angleDegrees * kPi / 180.0, c = std::cos(r), s = std::sin(r);
  const double ox = -p.size.width / 2, oy = -p.size.height / 2;
  // For a level 40 by 20 print centred on (100, 50) the ROI starts at (78, 38), and the shift is
  // 100 - 19.5 - 0.5 - 78 = 2 across and 2 down. Content pixel (0, 0) lands on sheet pixel (80,
  // 40), the true corner.
  const cv::Matx23d toSheet(c, s, p.centre.x + (ox + 0.5) * c + (oy + 0.5) * s - 0.5 - roi.x,
                            -s, c, p.centre.y - (ox + 0.5) * s + (oy + 0.5) * c - 0.5 - roi.y);
  cv::Mat laid, alpha;
  // The rim colour is repeated outwards so that edge pixels do not mix with black; how far the
  // print covers them is left to alpha.
  cv::warpAffine(content, laid, cv::Mat(toSheet), roi.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  cv::Mat ones(content.size(), CV_32F, cv::Scalar(1));
  // Warping a field of ones gives the coverage: 1 inside, 0 outside and a fraction along the edge.
  // Linear sampling keeps it within 0 to 1, where cubic could overshoot.
  cv::warpAffine(ones, alpha, cv::Mat(toSheet), roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat target = sheet(roi), target32, laid32, alpha3;
  target.convertTo(target32, CV_32FC3);
  laid.convertTo(laid32, CV_32FC3);
  cv::merge(std::vector<cv::Mat>{alpha, alpha, alpha}, alpha3);
  // With alpha 0.25, paper 220 and print 100 give 165 + 25 = 190. Scalar::all is needed because a
  // plain 1 would fill just the first channel.
  cv::Mat blended = target32.mul(cv::Scalar::all(1) - alpha3) + laid32.mul(alpha3);
  // target is a view into the sheet and already has this size and type, so the result lands in the
  // sheet's own pixels. Another type would allocate a new buffer and leave the sheet untouched.
  blended.convertTo(target, CV_8UC3);
}

// Also hands back the base colour, before lighting, which DrawContent needs to match skies and
// borders to the paper.
cv::Mat Paper(Random& random, cv::RNG& noise, int width, int height, bool dark, cv::Vec3d* colour) {
  *colour = dark ? cv::Vec3d(random.Uniform(18, 30), random.Uniform(18, 30), random.Uniform(20, 32))
                 : cv::Vec3d(random.Uniform(218, 232), random.Uniform(226, 236), random.Uniform(230, 242));
  // Lighting: a tilt across the sheet and a broad bump, a few percent either way.
  const double gx = random.Uniform(-0.03, 0.03), gy = random.Uniform(-0.03, 0.03);
  const cv::Point2d bump(random.Uniform(0, width), random.Uniform(0, height));
  const double bumpRadius = random.Uniform(0.4, 0.8) * std::max(width, height);
  // The light changes slowly, so a 64 by 64 grid is computed and enlarged smoothly instead of
  // working out an exponential for each sheet pixel.
  cv::Mat small(64, 64, CV_32F);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const double px = (x + 0.5) * width / 64, py = (y + 0.5) * height / 64;
      const double d = std::hypot(px - bump.x, py - bump.y) / bumpRadius;
      // Each tilt term runs from about -gx to +gx across the sheet and the bump adds at most 0.02,
      // so the factor stays between 0.94 and 1.08.
      small.at<float>(y, x) = float(1.0 + gx * (px / width - 0.5) * 2 + gy * (py / height - 0.5) * 2 +
                                    0.02 * std::exp(-d * d));
    }
  cv::Mat light;
  cv::resize(small, light, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  // Paper fibre: faint noise, blurred.
  cv::Mat fibre(height, width, CV_32F);
  noise.fill(fibre, cv::RNG::NORMAL, 0.0, 3.0);
  cv::GaussianBlur(fibre, fibre, cv::Size(0, 0), 1.2);
  cv::Mat channels[3];
  // Light multiplies the colour, which keeps its hue, and the same fibre is added to all three
  // channels, so the grain is grey. Values above 255 are clipped in the conversion to 8 bits.
  for (int i = 0; i < 3; ++i) channels[i] = light * (*colour)[i] + fibre;
  cv::Mat paper32, paper;
  cv::merge(channels, 3, paper32);
  paper32.convertTo(paper, CV_8UC3);
  return paper;
}

// Sides 0 to 3 are top, right, bottom and left, with i counting inwards from the edge. widthPx
// must not exceed the sheet's extent in that direction; 0 does nothing.
void AddLidShadow(cv::Mat& sheet, int side, int widthPx) {
  for (int i = 0; i < widthPx; ++i) {
    const double t = double(i) / widthPx;
    // A quarter of the light is left at the very edge, rising slowly at first: about 44 percent
    // half way in, and nearly all at the inner end.
    const double keep = 0.25 + 0.75 * t * t;
    cv::Mat line = side == 0 ? sheet.row(i) : side == 1 ? sheet.col(sheet.cols - 1 - i)
                 : side == 2 ? sheet.row(sheet.rows - 1 - i) : sheet.col(i);
    // line shares the sheet's pixels, and -1 keeps their type, so the scaling is done in place.
    line.convertTo(line, -1, keep);
  }
}

}  // namespace

GeneratedSheet GenerateSheet(const GeneratorOptions& options) {
  // One stream feeds paper, places, pictures and dust in turn. An added, dropped or moved draw
  // changes what follows it for the same seed.
  Random random(options.seed);
  GeneratedSheet result;
  const int width = std::max(64, options.widthPx), height = std::max(64, options.heightPx);
  cv::Vec3d paperColour;
  // OpenCV's own generator is process-wide; a local one keeps a sheet the same
  // whatever ran before it.
  cv::RNG noiseSource(options.seed * 2654435761u + 1);
  result.image = Paper(random, noiseSource, width, height, options.darkSheet, &paperColour);

  // Drawn even without a shadow, so that the flag does not shift the stream at this point.
  const int shadowSide = random.Int(0, 3);
  const double shortSide = std::min(width, height);
  const int shadowPx = options.lidShadow ? std::max(8, int(shortSide * 0.03)) : 0;
  // The shadow's width is added on all four sides, so no photograph lies under it. A short side of
  // 1200 gives a shadow of 36 and a margin of 72, or 36 without one.
  const double margin = shortSide * 0.03 + shadowPx;
  const cv::Rect2d area(margin, margin, width - 2 * margin, height - 2 * margin);
  const double gap = shortSide * 0.04;

  std::vector<Placement> placed;
  // Shared by all photographs and not reset: once crowding has shrunk it, the later ones start
  // from the smaller size.
  double scale = options.photoScale;
  for (int i = 0; i < options.photoCount; ++i) {
    // The index decides the role: the first lies a quarter turned, the second is steep, the third
    // starts any white borders, the fourth is almost level and the fifth has the light sky.
    const bool sideways = i == 0;
    double angle = random.Uniform(-12, 12);
    if (i == 1) angle = (random.Chance(0.5) ? 1 : -1) * random.Uniform(30, 44);
    if (i == 3) angle = random.Uniform(-2, 2);
    std::optional<Placement> spot;
    for (int attempt = 0; attempt < 4000 && !spot; ++attempt) {
      // Shrinks after each 400 misses, up to nine times for one photograph, which brings the scale
      // to about 47 percent of where it started.
      if (attempt > 0 && attempt % 400 == 0) scale *= 0.92;
      const double longSide = random.Uniform(0.30, 0.40) * shortSide * scale;
      const double shortPhoto = longSide / random.Uniform(1.25, 1.5);
      Placement candidate{{random.Uniform(area.x, area.x + area.width), random.Uniform(area.y, area.y + area.height)},
                          sideways ? cv::Size2d(shortPhoto, longSide) : cv::Size2d(longSide, shortPhoto),
                          angle};
      // Whole pixels, so the content drawn for this place fits LayPhoto's one-to-one mapping and
      // the casts to int below lose nothing.
      candidate.size = {std::round(candidate.size.width), std::round(candidate.size.height)};
      if (!Inside(candidate, area)) continue;
      if (std::any_of(placed.begin(), placed.end(), [&](const Placement& o) { return Overlap(candidate, o, gap); }))
        continue;
      spot = candidate;
    }
    // No room was found, so the sheet ends with fewer photographs than asked for.
    if (!spot) break;
    placed.push_back(*spot);

    GeneratedPhoto photo;
    photo.centre = spot->centre;
    photo.sizePx = spot->size;
    photo.angleDegrees = spot->angleDegrees;
    photo.quarterTurns = sideways ? 1 : 0;
    photo.whiteBorder = i >= 2 && i < 2 + options.whiteBorders;
    photo.corners = Corners(*spot);
    // Content is drawn landscape and then turned: a place 300 wide and 400 high gets a 400 by 300
    // picture, which the rotation makes 300 by 400.
    const int printedW = int(sideways ? spot->size.height : spot->size.width);
    const int printedH = int(sideways ? spot->size.width : spot->size.height);
    cv::Mat printed = DrawContent(random, printedW, printedH, photo.whiteBorder, i == 4, paperColour);
    if (sideways) cv::rotate(printed, photo.content, cv::ROTATE_90_COUNTERCLOCKWISE);
    else photo.content = printed;
    LayPhoto(result.image, photo.content, *spot);
    result.photos.push_back(std::move(photo));
  }

  // Dust and a hair, on the paper only, so that the truth stays exact.
  const double unit = shortSide / 1200.0;
  const int specks = random.Int(6, 12);
  for (int i = 0; i < specks; ++i) {
    const cv::Point2d at(random.Uniform(margin, width - margin), random.Uniform(margin, height - margin));
    bool onPhoto = false;
    for (const auto& p : placed) {
      Placement grown = p;
      // Twelve units on the full size is six on each side. At unit 1 a speck has a radius of 1 or
      // 2, so it stays clear of the print.
      grown.size = {p.size.width + 12 * unit, p.size.height + 12 * unit};
      const Quad q = Corners(grown);
      onPhoto |= cv::pointPolygonTest(std::vector<cv::Point2f>(q.begin(), q.end()), cv::Point2f(at), false) >= 0;
    }
    // A rejected speck is not tried elsewhere, so fewer may appear than were drawn. If the first
    // is rejected the sheet has no hair.
    if (onPhoto) continue;
    const double shade = options.darkSheet ? random.Uniform(120, 200) : random.Uniform(60, 140);
    if (i == 0) {
      std::vector<cv::Point> hair;
      for (int k = 0; k < 6; ++k)
        hair.push_back(cv::Point(at + cv::Point2d(k * 9 * unit, 6 * unit * std::sin(k * 1.3))));
      cv::polylines(result.image, hair, false, cv::Scalar::all(shade), 1, cv::LINE_AA);
    } else {
      cv::circle(result.image, cv::Point(at), std::max(1, int(random.Uniform(0.8, 2.5) * unit)), cv::Scalar::all(shade),
                 cv::FILLED, cv::LINE_AA);
    }
  }
  // Comes after photographs and dust, which lie under the lid too, and before the noise, which
  // arises in the scanner and must not be dimmed.
  if (options.lidShadow) AddLidShadow(result.image, shadowSide, shadowPx);

  // Signed 16 bits, because half of the noise is negative and 8 bits would cut it to zero. The
  // conversion back clips the sum to 0 to 255.
  cv::Mat noise(result.image.size(), CV_16SC3);
  noiseSource.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(2.0));
  cv::Mat noisy;
  result.image.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(result.image, CV_8UC3);
  // A quality of 0 or less leaves out the JPEG pass. The stored photo contents take neither noise
  // nor compression.
  if (options.jpegQuality > 0) {
    std::vector<uint8_t> bytes;
    cv::imencode(".jpg", result.image, bytes, {cv::IMWRITE_JPEG_QUALITY, options.jpegQuality});
    result.image = cv::imdecode(bytes, cv::IMREAD_COLOR);
  }
  return result;
}

std::string TruthJson(const GeneratedSheet& sheet, const GeneratorOptions& options) {
  nlohmann::json truth;
  // Read from the image and not from the options, since GenerateSheet raises sides below 64.
  truth["width"] = sheet.image.cols;
  truth["height"] = sheet.image.rows;
  truth["seed"] = options.seed;
  truth["lid_shadow"] = options.lidShadow;
  truth["dark_sheet"] = options.darkSheet;
  // Counts the photographs laid, which can be fewer than options.photoCount.
  truth["photo_count"] = sheet.photos.size();
  truth["conventions"] = {
      {"coordinates", "pixels from the sheet's top-left, x right, y down; pixel (i, j) covers [i, i+1) x [j, j+1)"},
      {"angle_deg", "turn of the photograph as it lies, counter-clockwise on screen positive"},
      {"size", "width along the photograph's bottom edge as it lies, then height"},
      {"corners", "clockwise on screen from the photograph's top-left as it lies"},
      {"quarter_turns", "the printed picture turned this many quarters counter-clockwise before it was laid"}};
  nlohmann::json photos = nlohmann::json::array();
  for (size_t i = 0; i < sheet.photos.size(); ++i) {
    const GeneratedPhoto& p = sheet.photos[i];
    nlohmann::json corners = nlohmann::json::array();
    for (const auto& c : p.corners) corners.push_back({c.x, c.y});
    // A braced list whose items are all pairs led by a string becomes a JSON object, while a list
    // of numbers such as the centre becomes an array. Ids start at 1 and follow the order of
    // laying.
    photos.push_back({{"id", i + 1},
                      {"centre", {p.centre.x, p.centre.y}},
                      {"size", {p.sizePx.width, p.sizePx.height}},
                      {"angle_deg", p.angleDegrees},
                      {"quarter_turns", p.quarterTurns},
                      {"white_border", p.whiteBorder},
                      {"corners", corners}});
  }
  truth["photos"] = photos;
  // Indented by one space. nlohmann::json sorts its keys, so the order of the assignments above
  // does not show in the file.
  return truth.dump(1);
}

}  // namespace sheetsplit
