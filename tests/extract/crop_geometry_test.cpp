// The crop the plug-in plays for one photograph, read back from the host: the
// levelling edge, the rectangle about the photograph's centre and the angle.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "extract/extraction.h"
#include "tests/support/plugin_host.h"

namespace {

using emulator::CropValues;
using testing_support::HostWithDetection;
using testing_support::LeftClean;

struct Corner {
  double x, y;
};

std::vector<double> Values(const std::vector<Corner>& corners) {
  std::vector<double> values;
  for (const Corner& c : corners) {
    values.push_back(c.x);
    values.push_back(c.y);
  }
  return values;
}

std::vector<Corner> StartingAt(std::vector<Corner> corners, int first) {
  std::vector<Corner> turned;
  for (size_t k = 0; k < corners.size(); ++k) turned.push_back(corners[(first + k) % corners.size()]);
  return turned;
}

// Runs the whole entry call on a sheet with one photograph and returns the crop
// the host carried out on its copy.
CropValues CropOf(const std::vector<Corner>& corners) {
  auto host = HostWithDetection(Values(corners));
  const DocumentID source = host->Target();
  EXPECT_EQ(testing_support::RunExtract(*host), 0);
  EXPECT_TRUE(LeftClean(*host));
  EXPECT_TRUE(host->Alerts().empty()) << host->Alerts().front().message;
  const emulator::Document* copy = host->FindDocument(testing_support::CopyNumber(*host, source, 1));
  if (copy == nullptr || copy->crops.size() != 1) {
    ADD_FAILURE() << "no crop was played:\n" << testing_support::Diagnose(*host);
    return {};
  }
  return copy->crops[0];
}

// The photograph of 400 x 300 pixels centred at (600, 500), turned 5 degrees
// clockwise on screen, its corners clockwise from its bottom-left.
const std::vector<Corner> kTurnedPhoto = {{387.69, 632.00}, {413.83, 333.14}, {812.31, 368.00}, {786.17, 666.86}};

// The corners carry two decimals, so the rectangle is known to about a
// thousandth of a pixel; the angle is the corners' own, to single precision.
constexpr double kRectangleTolerance = 5e-4;
constexpr double kAngleTolerance = 5e-7;

void ExpectCrop(const CropValues& crop, double top, double left, double bottom, double right, double angle) {
  EXPECT_NEAR(crop.top, top, kRectangleTolerance);
  EXPECT_NEAR(crop.left, left, kRectangleTolerance);
  EXPECT_NEAR(crop.bottom, bottom, kRectangleTolerance);
  EXPECT_NEAR(crop.right, right, kRectangleTolerance);
  EXPECT_NEAR(crop.angleDegrees, angle, kAngleTolerance);
}

TEST(CropGeometry, LevelsTheTurnedPhotographWhicheverCornerComesFirst) {
  for (int first = 0; first < 4; ++first) {
    SCOPED_TRACE(testing::Message() << "listed from corner " << first);
    ExpectCrop(CropOf(StartingAt(kTurnedPhoto, first)), 350.000, 399.997, 651.000, 801.003, -4.999646);
  }
}

TEST(CropGeometry, SendsTheAnticlockwiseListingUnchanged) {
  // Listed the other way round, the turned corner 0 is the bottom-left: "Top "
  // comes out at the levelled bottom edge, and the host gets it as it is.
  const std::vector<Corner> anticlockwise(kTurnedPhoto.rbegin(), kTurnedPhoto.rend());
  for (int first = 0; first < 4; ++first) {
    SCOPED_TRACE(testing::Message() << "listed from corner " << first);
    ExpectCrop(CropOf(StartingAt(anticlockwise, first)), 650.000, 400.001, 351.000, 800.998, -4.999646);
  }
}

TEST(CropGeometry, OddOutlinesAreCroppedWithWhatTheStepsYield) {
  const struct {
    const char* name;
    std::vector<Corner> corners;
    double top, left, bottom, right, angle;
    double tolerance;
  } kCases[] = {
      // Corner 0 is clamped before the turn; the centre comes from the corners
      // as detected.
      {"corner 0 off the top-left", {{-4, -2}, {96, -2}, {96, 48}, {-4, 48}}, 0, 0, 49, 97, 0, 0},
      {"four coincident corners", {{10, 10}, {10, 10}, {10, 10}, {10, 10}}, 10, 10, 11, 11, 0, 0},
      // No edge passes: the corners keep their numbers, the angle is edge 3->2's.
      {"crossed outline", {{0, 0}, {0, 10}, {1, 0}, {1, 10}}, -0.5, 0.5, 1.5, 1.5, 89.99999999516, 1e-5},
      // A clamp acts on corner 0 only: corner 2 may lie anywhere, off the
      // document's far edges or its near ones.
      {"corner 2 off the bottom-right", {{10, 20}, {110, 20}, {110, 70}, {10, 70}}, 20, 10, 71, 111, 0, 0},
      {"corner 2 off the top-left", {{-100, 20}, {-20, 20}, {-20, -30}, {-100, -30}}, 20, 0, -29, -19, 0, 0},
      // The worked example moved up and left until its corner 0 lies off the
      // document: the turn is about the midpoint (150, 150) of the corners as
      // detected, and only then is corner 0 taken as (0, 0).
      {"turned, corner 0 off the top-left",
       {{-62.31, 282.00}, {-36.17, -16.86}, {362.31, 18.00}, {336.17, 316.86}},
       13.643152, -12.501723, 301.000499, 351.003447, -4.999645742392357, kRectangleTolerance},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CropValues crop = CropOf(c.corners);
    EXPECT_NEAR(crop.top, c.top, c.tolerance);
    EXPECT_NEAR(crop.left, c.left, c.tolerance);
    EXPECT_NEAR(crop.bottom, c.bottom, c.tolerance);
    EXPECT_NEAR(crop.right, c.right, c.tolerance);
    EXPECT_NEAR(crop.angleDegrees, c.angle, c.tolerance == 0 ? 0 : 1e-9);
  }
}

TEST(CropGeometry, ALevelOutlineIsTurnedByNegativeZero) {
  // -57.29577951 times a zero arc tangent: the host receives -0, not 0.
  const CropValues crop = CropOf({{-4, -2}, {96, -2}, {96, 48}, {-4, 48}});
  EXPECT_TRUE(std::signbit(crop.angleDegrees));
  EXPECT_EQ(crop.angleDegrees, 0.0);
}

// (kA45, -kB45) is an edge whose arc tangent, times the factor -57.29577951,
// is 45.0 to the bit.
constexpr double kA45 = 135.22987986828883;
constexpr double kB45 = 135.22987987971624;

TEST(ReorderQuadCorners, TakesTheFirstEdgeWithinFortyFiveDegreesBothBoundsIncluded) {
  const struct {
    const char* name;
    QuadCorner corners[4];
    double angle;
    int firstCornerWas;  // which old corner became corner 0
  } kCases[] = {
      // Edge 3->2 at 45 degrees as the factor sees it, rising and falling to
      // the right.
      {"edge 3->2 rising at 45", {{10, 20}, {20, 10}, {10, 0}, {0, 10}}, 44.9999999976, 0},
      {"edge 3->2 falling at 45", {{0, 10}, {-10, 20}, {0, 20}, {-10, 10}}, -44.9999999976, 0},
      // Edges whose angle comes out at exactly 45.0 and -45.0: the bounds
      // belong to the range, or edge 2->1 and edge 0->3 would be the bottom.
      {"edge 3->2 at exactly 45.0", {{kB45, kA45}, {kA45 + kB45, kA45 - kB45}, {kA45, -kB45}, {0, 0}}, 45.0, 0},
      {"edge 3->2 at exactly -45.0", {{-kB45, kA45}, {kA45 - kB45, kA45 + kB45}, {kA45, kB45}, {0, 0}}, -45.0, 0},
      // Upright outline listed from its top-right: edge 0->3 is the bottom.
      {"bottom edge is 0->3", {{0, 100}, {0, 0}, {50, 0}, {50, 100}}, -0.0, 1},
      {"bottom edge is 1->0", {{50, 100}, {0, 100}, {0, 0}, {50, 0}}, -0.0, 2},
      {"bottom edge is 2->1", {{50, 0}, {50, 100}, {0, 100}, {0, 0}}, -0.0, 3},
      // A photograph lying sideways stays sideways: its long edge is levelled.
      {"sideways photograph", {{0, 0}, {300, 0}, {300, 400}, {0, 400}}, -0.0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    QuadCorner corners[4] = {c.corners[0], c.corners[1], c.corners[2], c.corners[3]};
    const double angle = ReorderQuadCorners(corners);
    if (std::fabs(c.angle) == 45.0) {
      EXPECT_EQ(angle, c.angle);
    } else {
      EXPECT_NEAR(angle, c.angle, 1e-9);
    }
    for (int k = 0; k < 4; ++k) {
      const QuadCorner& want = c.corners[(k + c.firstCornerWas) % 4];
      EXPECT_EQ(corners[k].x, want.x) << "corner " << k;
      EXPECT_EQ(corners[k].y, want.y) << "corner " << k;
    }
  }
}

TEST(ReorderQuadCorners, LevelsAnEdgeOfEveryRectangleByAtMostFortyFiveDegrees) {
  // Rectangles at every whole angle, listed clockwise on screen from each
  // corner: the angle returned lies within the bounds, and the edge from the
  // new corner 3 to corner 2 is one of the rectangle's edges, whose direction
  // that angle turns onto growing x.
  constexpr double kPi = 3.14159265358979323846;
  for (int degrees = -180; degrees < 180; ++degrees) {
    const double t = degrees * kPi / 180;
    const double halfW = 200, halfH = 150;
    QuadCorner rect[4];
    const double local[4][2] = {{-halfW, -halfH}, {halfW, -halfH}, {halfW, halfH}, {-halfW, halfH}};
    for (int k = 0; k < 4; ++k)
      rect[k] = {500 + local[k][0] * std::cos(t) + local[k][1] * std::sin(t),
                 500 - local[k][0] * std::sin(t) + local[k][1] * std::cos(t)};
    for (int first = 0; first < 4; ++first) {
      SCOPED_TRACE(testing::Message() << degrees << " degrees, listed from corner " << first);
      QuadCorner corners[4] = {rect[first], rect[(first + 1) % 4], rect[(first + 2) % 4], rect[(first + 3) % 4]};
      const double angle = ReorderQuadCorners(corners);
      EXPECT_LE(std::fabs(angle), 45.0 + 1e-9);
      // Turned by the angle (y down, counter-clockwise on screen for a
      // positive angle), the bottom edge runs along growing x.
      const double dx = corners[2].x - corners[3].x, dy = corners[2].y - corners[3].y;
      const double r = angle * kPi / 180;
      const double levelledX = dx * std::cos(r) - dy * std::sin(r);
      const double levelledY = dx * std::sin(r) + dy * std::cos(r);
      EXPECT_GT(levelledX, 0);
      EXPECT_NEAR(levelledY, 0, 1e-6 * std::hypot(dx, dy));
      // The rectangle's own turn, brought into -45..45 by quarter turns.
      double expected = std::fmod(double(degrees) + 405.0, 90.0) - 45.0;
      if (expected == -45.0 && angle > 0) expected = 45.0;
      EXPECT_NEAR(angle, expected, 1e-6);
    }
  }
}

}  // namespace
