// The crop the plug-in plays for one photograph, read back from the host: the
// levelling edge, the rectangle about the photograph's centre and the angle.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "extract/extraction.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenarios.h"

namespace {

using emulator::CropValues;
using testing_support::HostWithDetection;
using testing_support::LeftClean;

// Runs the whole entry call on a sheet with one photograph and returns the crop
// the host carried out on its copy.
CropValues CropOf(const std::vector<double>& corners) {
  auto host = HostWithDetection(corners);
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

// The worked photograph listed from each corner either way round, and outlines
// no photograph has, each cropped with whatever the steps yield.
TEST(CropGeometry, SendsTheRectangleAndAngleThatLevelTheOutline) {
  for (const scenarios::CropCase& c : scenarios::CropCases()) {
    SCOPED_TRACE(c.name);
    const CropValues crop = CropOf(c.corners);
    for (const std::string& miss : scenarios::CropMisses(crop, c)) ADD_FAILURE() << miss;
  }
}

TEST(CropGeometry, ALevelOutlineIsTurnedByNegativeZero) {
  // -57.29577951 times a zero arc tangent: the host receives -0, not 0.
  const CropValues crop = CropOf({-4, -2, 96, -2, 96, 48, -4, 48});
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
