// The named sheets, each laid out by hand in millimetres on a 216 x 297 mm bed,
// and the random ones.
#include <algorithm>

#include "tools/sheetsplit/compose/compose_internal.h"

namespace sheetsplit::compose {
namespace {

// Sizes and centres are in millimetres, angles in degrees. The fields not set here keep the
// recipe's defaults: no border, square corners, no shadow, no caption. The helpers below take a
// recipe by value and return the changed copy, so they nest in one expression.
PrintRecipe At(double w, double h, double cx, double cy, double angle) {
  PrintRecipe r;
  r.widthMm = w, r.heightMm = h;
  r.centreMm = {cx, cy};
  r.angleDegrees = angle;
  return r;
}

PrintRecipe Bordered(PrintRecipe r, BorderColour colour, double mm) {
  r.border = colour;
  r.borderMm = mm;
  return r;
}

PrintRecipe Shadowed(PrintRecipe r, Side first, Side second = Side::kNone) {
  r.shadowFirst = first;
  r.shadowSecond = second;
  return r;
}

PrintRecipe Toned(PrintRecipe r, Tone tone) {
  r.tone = tone;
  return r;
}

PrintRecipe Rounded(PrintRecipe r, double mm) {
  r.cornerRadiusMm = mm;
  return r;
}

PrintRecipe Captioned(PrintRecipe r) {
  r.caption = true;
  return r;
}

PrintRecipe Beside(int other, double w, double h, double gapMm, double alongMm) {
  // The zero centre and angle are placeholders: PlanFrames works both out from print `other`. That
  // holds only when `other` is the index of an earlier print in the same list; otherwise the print
  // stays centred on the bed's top-left corner.
  PrintRecipe r = At(w, h, 0, 0, 0);
  r.besideOf = other;
  r.gapMm = gapMm;
  r.alongMm = alongMm;
  return r;
}

// An instant print: a white frame, wide at the bottom, around a picture.
PrintRecipe Instant(double w, double h, double cx, double cy, double angle, double sideMm, double bottomMm) {
  PrintRecipe r = Bordered(At(w, h, cx, cy, angle), BorderColour::kWhite, sideMm);
  r.bottomBorderMm = bottomMm;
  return r;
}

// Three prints: a 5 x 3.5 inch landscape above, two portraits below.
std::vector<PrintRecipe> ThreePrints() {
  return {At(127, 89, 100, 62, 7), At(89, 127, 58, 200, -4), At(76, 102, 160, 205, 3)};
}

// Four 3.5 x 5 inch portraits, two by two.
std::vector<PrintRecipe> FourPrints() {
  return {At(89, 127, 56, 76, 4), At(89, 127, 160, 76, -3), At(89, 127, 56, 222, -2), At(89, 127, 160, 222, 5)};
}

// The widths go to the prints in order. Prints past the end of the list keep no border and no
// shadow, and widths past the last print are ignored. A width of 0 skips a print's border but
// still counts as a place, so the print can still get the shadow.
std::vector<PrintRecipe> WithBorders(std::vector<PrintRecipe> prints, BorderColour colour,
                                     std::initializer_list<double> mm) {
  size_t i = 0;
  for (double b : mm) {
    if (i >= prints.size()) break;
    prints[i] = Bordered(prints[i], colour, b);
    // Every other print casts a thin shadow, as prints do under a lamp that
    // comes from one side.
    if (i % 2 == 1) prints[i] = Shadowed(prints[i], Side::kRight, Side::kBottom);
    ++i;
  }
  return prints;
}

SheetCase Case(std::string name, std::string what, Bed bed, std::vector<PrintRecipe> prints) {
  SheetCase c;
  c.name = std::move(name);
  c.what = std::move(what);
  c.bed = bed;
  c.prints = std::move(prints);
  return c;
}

// FindSheetCase returns the first match, so a repeated name would hide the later case.
// ComposeSheet also hashes the name into its plan, so renaming a case changes its photographs and
// its small shifts even for the same seed.
std::vector<SheetCase> MakeCases() {
  std::vector<SheetCase> cases;
  cases.push_back(Case("plain", "three prints without borders on a white bed", Bed::kWhite, ThreePrints()));
  cases.push_back(Case("white-border-white-bed", "white borders of 2, 4, 6 and 8 mm on a white bed", Bed::kWhite,
                       WithBorders(FourPrints(), BorderColour::kWhite, {2, 4, 6, 8})));
  cases.push_back(Case("white-border-offwhite-bed", "white borders of 3, 5, 7 and 2 mm on an off-white bed",
                       Bed::kOffWhite, WithBorders(FourPrints(), BorderColour::kWhite, {3, 5, 7, 2})));
  cases.push_back(Case("cream-border-cream-bed", "cream borders of 2, 4, 6 and 8 mm on a cream bed", Bed::kCream,
                       WithBorders(FourPrints(), BorderColour::kCream, {2, 4, 6, 8})));
  cases.push_back(Case("cream-border-white-bed", "cream borders of 3, 5 and 8 mm on a white bed", Bed::kWhite,
                       WithBorders(ThreePrints(), BorderColour::kCream, {3, 5, 8})));
  cases.push_back(Case("white-border-cream-bed", "white borders of 2, 4 and 6 mm on a cream bed", Bed::kCream,
                       WithBorders(ThreePrints(), BorderColour::kWhite, {2, 4, 6})));
  cases.push_back(Case("instant-frames", "instant prints, their frames widest at the bottom, on a white bed",
                       Bed::kWhite,
                       {Instant(88, 107, 58, 75, 5, 5, 21), Shadowed(Instant(88, 107, 160, 78, -3, 5, 21), Side::kRight),
                        Instant(54, 86, 50, 215, 8, 4, 18), Instant(108, 86, 150, 220, -6, 4.5, 17)}));
  {
    // The radius is set against the border in different ways: none on prints 0 and 2, wider than
    // the border on print 1 (4 against 3 mm), and equal to it on print 3 (5 mm each).
    std::vector<PrintRecipe> prints = FourPrints();
    prints[0] = Rounded(prints[0], 3);
    prints[1] = Rounded(Bordered(prints[1], BorderColour::kWhite, 3), 4);
    prints[2] = Rounded(Shadowed(prints[2], Side::kBottom), 2.5);
    prints[3] = Rounded(Bordered(prints[3], BorderColour::kCream, 5), 5);
    cases.push_back(Case("rounded-corners", "rounded corners, with and without borders, on an off-white bed",
                         Bed::kOffWhite, prints));
  }
  // The first argument of Beside is an index into this same list, so reordering the prints breaks
  // the pairs. For the first pair the neighbour's centre lies at (89 + 0 + 44.5, 6 + 44.5) =
  // (133.5, 50.5) mm in print 0's level frame, which is 89 mm across and 6 mm down from print 0's
  // own centre.
  cases.push_back(Case("touching", "two pairs of prints touching along an edge", Bed::kWhite,
                       {At(89, 89, 64, 75, 4), Beside(0, 89, 89, 0, 6), At(76, 102, 70, 205, -3),
                        Beside(2, 76, 102, 0, 10)}));
  // A recipe's width includes its border, so the gap runs from outer edge to outer edge: the white
  // borders of the second pair are 2 mm apart, not the pictures.
  cases.push_back(Case("narrow-gaps", "two pairs of prints 1 and 2 mm apart", Bed::kWhite,
                       {At(89, 89, 64, 75, 4), Beside(0, 89, 89, 1, 6), Bordered(At(76, 102, 70, 205, -3), BorderColour::kWhite, 3),
                        Bordered(Beside(2, 76, 102, 2, 10), BorderColour::kWhite, 3)}));
  {
    std::vector<PrintRecipe> prints = FourPrints();
    for (PrintRecipe& p : prints) p = Toned(p, Tone::kLowKey);
    SheetCase c = Case("low-key-black-lid", "night scenes and dark interiors on a black open lid", Bed::kBlackLid, prints);
    cases.push_back(c);
  }
  {
    std::vector<PrintRecipe> prints = ThreePrints();
    for (PrintRecipe& p : prints) p = Toned(p, Tone::kWashedOut);
    cases.push_back(Case("washed-out-prints", "faded, light prints on a white bed", Bed::kWhite, prints));
  }
  {
    std::vector<PrintRecipe> prints = FourPrints();
    for (PrintRecipe& p : prints) p = Toned(p, Tone::kBlownSky);
    prints[1] = Shadowed(prints[1], Side::kRight);
    cases.push_back(Case("white-skies", "skies as white as the bed across the tops of the prints", Bed::kWhite, prints));
  }
  {
    std::vector<PrintRecipe> prints = ThreePrints();
    for (PrintRecipe& p : prints) p = Captioned(p);
    prints[2] = Bordered(prints[2], BorderColour::kWhite, 4);
    cases.push_back(Case("captions", "a handwritten line 1-2 mm below each print", Bed::kOffWhite, prints));
  }
  // Each centre is nearer to its edge than half the print's extent. The first, 89 mm high, is
  // centred 20 mm down, so about 24 mm of it would lie above the scan even without the tilt.
  cases.push_back(Case("cut-by-edges", "tilted prints running off each edge of the scan", Bed::kWhite,
                       {At(127, 89, 108, 20, 6), At(89, 127, 205, 152, -5), At(127, 89, 108, 282, -4),
                        At(89, 127, 10, 152, 7)}));
  {
    SheetCase c = Case("lamp-fall-off", "the lamp's light falling off towards the right edge", Bed::kWhite,
                       {At(127, 89, 130, 62, 3), Bordered(At(89, 127, 150, 205, -4), BorderColour::kWhite, 4),
                        At(76, 102, 52, 200, 5)});
    c.lampFallOff = Side::kRight;
    cases.push_back(c);
  }
  {
    SheetCase c = Case("dark-band-top", "a dark band along the top edge, prints close below it", Bed::kOffWhite,
                       FourPrints());
    c.darkBand = Side::kTop;
    // The band just misses the prints. The highest corner of print 0 lies at 76 - (63.5 cos 4 +
    // 44.5 sin 4), about 9.5 mm, and with the largest upward shift (1.5 mm) and turn (0.6 degrees)
    // still at about 7.6 mm. A wider band or a higher print would make them meet.
    c.darkBandMm = 7.5;
    cases.push_back(c);
  }
  {
    // The 0 holds the second print's place, so the borders come out as 3 mm, none, 5 mm and none.
    SheetCase c = Case("dark-band-left", "a dark band and the lamp's fall-off along the left edge", Bed::kWhite,
                       WithBorders(FourPrints(), BorderColour::kWhite, {3, 0, 5}));
    c.darkBand = Side::kLeft;
    c.darkBandMm = 4.5;
    c.lampFallOff = Side::kLeft;
    cases.push_back(c);
  }
  cases.push_back(Case("edge-shadows", "the thin shadow of a print's thickness on one or two sides", Bed::kWhite,
                       {Shadowed(At(89, 127, 56, 76, 4), Side::kRight), Shadowed(At(89, 127, 160, 76, -3), Side::kRight, Side::kBottom),
                        Shadowed(Bordered(At(89, 127, 56, 222, -2), BorderColour::kWhite, 4), Side::kBottom),
                        Shadowed(Bordered(At(89, 127, 160, 222, 5), BorderColour::kWhite, 2), Side::kLeft, Side::kTop)}));
  {
    // Only the second print gets a border and a shadow here: the first has width 0 and the third
    // is past the end of the list.
    SheetCase c = Case("noise-grain-jpeg", "a noisy scan of grainy prints, saved as a rough JPEG", Bed::kOffWhite,
                       WithBorders(ThreePrints(), BorderColour::kWhite, {0, 3}));
    c.noiseSigma = 3.5;
    c.grain = 2.5;
    c.jpegQuality = 72;
    c.dustSpecks = 14;
    cases.push_back(c);
  }
  {
    SheetCase c = Case("album-page", "an album page: borders, a rounded print, a caption, shadows, fall-off",
                       Bed::kCream,
                       {Captioned(Bordered(At(127, 89, 100, 58, 2), BorderColour::kWhite, 4)),
                        Shadowed(Rounded(At(89, 127, 58, 200, -6), 3), Side::kRight),
                        Toned(Bordered(At(76, 102, 160, 205, 9), BorderColour::kCream, 3), Tone::kWashedOut)});
    c.lampFallOff = Side::kBottom;
    cases.push_back(c);
  }
  return cases;
}

}  // namespace

const std::vector<SheetCase>& SheetCases() {
  // Built on the first call and never changed afterwards, so references to the list and the
  // pointers FindSheetCase returns into it stay valid while the program runs.
  static const std::vector<SheetCase> cases = MakeCases();
  return cases;
}

const SheetCase* FindSheetCase(std::string_view name) {
  for (const SheetCase& c : SheetCases())
    if (c.name == name) return &c;
  return nullptr;
}

namespace {

// One print of a common size, of any kind, somewhere on the bed.
PrintRecipe RandomPrint(Random& random, const SheetCase& c, bool smallOnly) {
  // The order matters: the two largest sizes come first, and smallOnly leaves them out by starting
  // the draw at index 2.
  const cv::Size2d sizes[] = {{152, 102}, {127, 89}, {102, 76}, {89, 89}, {89, 127}, {76, 102}, {88, 107}, {54, 86}};
  const cv::Size2d size = sizes[random.Int(smallOnly ? 2 : 0, 7)];
  // The centre may fall anywhere on the bed, right up to its edges. Nothing is checked here;
  // RandomSheetCase throws away what does not fit.
  PrintRecipe r = At(size.width, size.height, random.Uniform(0, c.bedWidthMm), random.Uniform(0, c.bedHeightMm),
                     random.Uniform(-12, 12));
  // Styles 1 and 2 give a border and style 3 an instant frame, the latter only on portraits.
  // Styles 0, 4 and 5, and style 3 on a landscape or square print, stay plain.
  const int style = random.Int(0, 5);
  if (style == 1 || style == 2)
    r = Bordered(r, random.Chance(0.6) ? BorderColour::kWhite : BorderColour::kCream, random.Uniform(2, 8));
  // Instant builds a new recipe from scratch, so this has to come before the corners, tone,
  // shadows and caption are set, or they would be lost.
  if (style == 3 && size.height > size.width)
    r = Instant(size.width, size.height, r.centreMm.x, r.centreMm.y, r.angleDegrees, 4.5, random.Uniform(14, 21));
  if (random.Chance(0.25)) r.cornerRadiusMm = random.Uniform(2, 5);
  const bool dark = c.bed == Bed::kBlackLid;
  if (dark && random.Chance(0.7)) r.tone = Tone::kLowKey;
  if (!dark && random.Chance(0.15)) r.tone = random.Chance(0.5) ? Tone::kWashedOut : Tone::kBlownSky;
  if (random.Chance(0.3)) r.shadowFirst = Side(random.Int(0, 3));
  // The second shadow falls on the next side clockwise, so the two always meet at a corner. The
  // modulo wraps left (3) round to top (0).
  if (r.shadowFirst != Side::kNone && random.Chance(0.5)) r.shadowSecond = Side((int(r.shadowFirst) + 1) % 4);
  r.caption = random.Chance(0.2);
  return r;
}

// The room a print takes: itself, and the caption's below it.
Frame RoomOf(const PrintRecipe& r) {
  const Frame f{r.centreMm, {r.widthMm, r.heightMm}, r.angleDegrees};
  if (!r.caption) return f;
  Frame room = f;
  room.size.height += 2 * 8.0;
  // The centre is worked out in the print's own level frame, whose origin is its top-left, so the
  // top side stays put and the extra 16 mm all go below. An 89 x 127 print gets a room 143 mm high
  // centred at v = 71.5, covering v from 0 to 143.
  room.centre = ToSheet(f, {room.size.width / 2, room.size.height / 2});
  return room;
}

bool OnBed(const Frame& f, const SheetCase& c, double margin) {
  // Testing the corners is enough, since a rectangle lies inside the bed's rectangle when its
  // corners do. A corner exactly on the margin counts as off.
  for (const auto& p : CornersOf(f))
    if (p.x <= margin || p.y <= margin || p.x >= c.bedWidthMm - margin || p.y >= c.bedHeightMm - margin) return false;
  return true;
}

// A print may run off the scan when it shows most of itself, has no caption
// and no dark band lies along the scan's edges.
bool MayRunOff(const PrintRecipe& r, const SheetCase& c) {
  if (r.caption || c.darkBand != Side::kNone) return false;
  const cv::Point2d mid = r.centreMm;
  // The centre must be 25 mm inside every edge. A level print 152 mm wide centred at x = 25 still
  // shows 101 mm of its width.
  return mid.x >= 25 && mid.y >= 25 && mid.x <= c.bedWidthMm - 25 && mid.y <= c.bedHeightMm - 25;
}

// A print against the right-hand side of an earlier one, touching it or 1-2 mm
// from it; false when there is no room.
bool AddNeighbour(SheetCase& c, std::vector<Frame>& placed, double margin, Random& random) {
  // Needs at least one print on the sheet, and `placed` parallel to c.prints, as the overlap loop
  // below skips `other` by its index.
  const int other = random.Int(0, int(c.prints.size()) - 1);
  // This reference points into c.prints, so it must not be used after the push_back below, which
  // may move the elements.
  const PrintRecipe& o = c.prints[size_t(other)];
  // A print that is itself beside another has no centre or angle of its own in its recipe, so no
  // frame could be worked out from it. With a captioned print as the only one, every try ends here
  // and the sheet gets no neighbour.
  if (o.caption || o.besideOf >= 0) return false;
  PrintRecipe b = Beside(other, std::round(o.widthMm * random.Uniform(0.7, 1.0)),
                         std::round(o.heightMm * random.Uniform(0.7, 1.0)), random.Chance(0.5) ? 0.0 : random.Uniform(1, 2),
                         random.Uniform(0, 10));
  const Frame of{o.centreMm, {o.widthMm, o.heightMm}, o.angleDegrees};
  // The same sum as in PlanFrames, so the place checked is the place composed. For a print 89 mm
  // wide and a 70 x 80 neighbour with gap 1 and along 5, the centre is (89 + 1 + 35, 5 + 40) =
  // (125, 45) in the print's level frame.
  const Frame f{ToSheet(of, {o.widthMm + b.gapMm + b.widthMm / 2, b.alongMm + b.heightMm / 2}), {b.widthMm, b.heightMm},
                o.angleDegrees};
  if (!OnBed(f, c, margin) || !OnBed(of, c, margin)) return false;
  // The print it lies against is left out, because a gap of 0 to 2 mm would always fail the 3 mm
  // clearance asked of the others.
  for (size_t i = 0; i < placed.size(); ++i)
    if (int(i) != other && FramesOverlap(f, placed[i], 3.0)) return false;
  c.prints.push_back(b);
  placed.push_back(f);
  return true;
}

}  // namespace

SheetCase RandomSheetCase(uint64_t seed) {
  // The product wraps modulo 2^64, which is well defined for unsigned numbers. All the choices
  // below draw on this one stream, so adding or removing a draw changes the rest of the sheet for
  // the same seed.
  Random random(seed * 0xD1B54A32D192ED03ull + 5);
  SheetCase c;
  c.name = "random-" + std::to_string(seed);
  c.what = "a random sheet";
  const Bed beds[] = {Bed::kWhite, Bed::kOffWhite, Bed::kCream, Bed::kBlackLid};
  c.bed = beds[random.Int(0, 3)];
  if (random.Chance(0.25)) c.lampFallOff = Side(random.Int(0, 3));
  if (random.Chance(0.2)) c.darkBand = Side(random.Int(0, 3)), c.darkBandMm = random.Uniform(3, 8);
  c.noiseSigma = random.Uniform(1.0, 3.0);
  c.grain = random.Uniform(0.6, 2.0);
  c.jpegQuality = random.Chance(0.2) ? 0 : random.Int(75, 95);
  // The clearances are checked here on the exact places, so PlanFrames must not shift or turn the
  // prints afterwards.
  c.jitter = false;

  // Clear of the scan's edges, and of a dark band by a few millimetres.
  const double margin = c.darkBand != Side::kNone ? c.darkBandMm + 3 : 3;
  const bool withNeighbour = random.Chance(0.3);
  int mayRunOff = random.Chance(0.35) ? 1 : 0;  // one print on a third of the sheets
  // Parallel to c.prints, but holding each print's room, caption included.
  std::vector<Frame> placed;
  const int wanted = random.Int(2, 6);
  // Places are found by trial and rejection. The attempt limit ends the search on a crowded bed,
  // and the sheet then has fewer prints than wanted.
  for (int attempt = 0; attempt < 3000 && int(c.prints.size()) < wanted; ++attempt) {
    // The smaller sizes only, once the bed has filled up.
    const PrintRecipe r = RandomPrint(random, c, attempt >= 600);
    const Frame room = RoomOf(r);
    // A print that breaks the margin is kept only if a corner lies on the scan, the allowance is
    // unspent and MayRunOff agrees. One that merely comes within the margin, without crossing the
    // edge, counts too.
    if (!OnBed(room, c, margin)) {
      bool onScan = false;
      for (const auto& p : CornersOf(room)) onScan |= p.x > 0 && p.y > 0 && p.x < c.bedWidthMm && p.y < c.bedHeightMm;
      if (!onScan || mayRunOff == 0 || !MayRunOff(r, c)) continue;
    }
    if (std::any_of(placed.begin(), placed.end(), [&](const Frame& o) { return FramesOverlap(room, o, 3.0); })) continue;
    // The allowance is spent only once the overlap test has passed, so a rejected print does not
    // use it up.
    if (!OnBed(room, c, margin)) --mayRunOff;
    placed.push_back(room);
    c.prints.push_back(r);
    // The neighbour goes in early, while there is room for it.
    if (withNeighbour && c.prints.size() == 1)
      for (int tries = 0; tries < 20 && !AddNeighbour(c, placed, margin, random); ++tries) {
      }
  }
  return c;
}

}  // namespace sheetsplit::compose
