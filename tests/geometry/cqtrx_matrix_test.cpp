// CQTRX_Matrix. Where the formulas fix every bit (shortcuts,
// exactly representable results, IEEE rules for zeros, infinities and NaNs) the
// tests compare bit patterns. Where a value passes through the platform's
// sinf, cosf, tanf or atanf, whose last bits are the platform's, they compare
// within a tolerance stated next to it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

#include "geometry/cqtrx_matrix.h"
#include "tests/geometry/matrix_bits.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A few units in the last place of a sine or cosine near 0.5 to 1: room for a
// platform's sinf and cosf, far below the 4e-7 by which the 3.14159-based
// factor moves sin 30.
constexpr float kTrigTolerance = 1e-7f;

// Angles read back through atanf after sinf and cosf: a few units in the last
// place of an angle up to 360 (3e-5 each).
constexpr float kAngleTolerance = 1e-4f;

// GetRotation measures the turn with the true arc tangent and scales it with
// 180/3.14159, but adds its half and full turns as true 180 and 360. A turn made
// by Rotate therefore reads back short by 180 * (pi/3.14159 - 1), about
// 1.52e-4 degrees, for each half turn added: none in the first quadrant, one in
// the second and third, two in the fourth.
constexpr float kShortfallPerHalfTurn = float(180.0 * (3.14159265358979 / 3.14159 - 1.0));

// For a turn made by Rotate(degrees), 0 <= degrees < 360.
int HalfTurnsAdded(float degrees) { return degrees < 90 ? 0 : degrees < 270 ? 1 : 2; }

float ReadBackRotation(float degrees) {
  return degrees - float(HalfTurnsAdded(degrees)) * kShortfallPerHalfTurn;
}

// The matrix "scale (sx, sy), then skew (skewDegrees, 0), then rotation", the
// composition that the decomposition reads back.
struct Composition {
  float sx;
  float sy;
  float skewDegrees;
  float rotationDegrees;
};

CQTRX_Matrix Composed(const Composition& parts) {
  CQTRX_Matrix m;
  m.Scale(parts.sx, parts.sy);
  m.Skew(parts.skewDegrees, 0.0f);
  m.Rotate(parts.rotationDegrees);
  return m;
}

// How closely a decomposition reads back a matrix turned by rotationDegrees.
// In the first quadrant only the last bits of sinf, cosf, tanf and atanf
// count. Beyond it the decomposition undoes a rotation read short, and finds
// the turn left over (up to two shortfalls) in its skew, and, weighted by the
// tangent of the rotation, in its scales.
struct ReadBackTolerance {
  float angleDegrees;
  float scaleRelative;
};

ReadBackTolerance ToleranceAt(float rotationDegrees) {
  const int halfTurns = HalfTurnsAdded(rotationDegrees);
  return {kAngleTolerance + float(halfTurns) * kShortfallPerHalfTurn,
          halfTurns == 0 ? 1e-5f : 5e-5f};
}

// magnification widens the tolerance for SetScale (see there).
void ExpectDecomposesInto(const CQTRX_Matrix& m, const Composition& want,
                          float magnification = 1) {
  const ReadBackTolerance tolerance = ToleranceAt(want.rotationDegrees);
  const float angleTolerance = tolerance.angleDegrees * magnification;
  const float scaleTolerance = tolerance.scaleRelative * magnification;
  float rotation, skew, sx, sy;
  m.Decompose(&rotation, &skew, &sx, &sy);
  EXPECT_NEAR(rotation, ReadBackRotation(want.rotationDegrees), kAngleTolerance * magnification);
  EXPECT_NEAR(skew, want.skewDegrees, angleTolerance);
  EXPECT_NEAR(sx, want.sx, std::fabs(want.sx) * scaleTolerance);
  EXPECT_NEAR(sy, want.sy, std::fabs(want.sy) * scaleTolerance);
}

testing::Message Describe(const Composition& parts) {
  return testing::Message() << "scale (" << parts.sx << ", " << parts.sy << "), skew "
                            << parts.skewDegrees << ", rotation " << parts.rotationDegrees;
}

TEST(MatrixValue, ConstructorsAndSettersKeepTheBitsTheyAreGiven) {
  EXPECT_EQ(BitsOf(CQTRX_Matrix()), BitsOf(1, 0, 0, 1, 0, 0));

  const CQTRX_Matrix fromValues(-0.0f, 2.5f, kNaN, -kInfinity, 1e-45f, -7.0f);
  EXPECT_EQ(BitsOf(fromValues), BitsOf(-0.0f, 2.5f, kNaN, -kInfinity, 1e-45f, -7.0f));

  CQTRX_Matrix m;
  m.SetValues(3, -0.0f, 4, 5, -0.0f, 6);
  EXPECT_EQ(BitsOf(m), BitsOf(3, -0.0f, 4, 5, -0.0f, 6));
  m.SetIdentity();
  EXPECT_EQ(BitsOf(m), BitsOf(1, 0, 0, 1, 0, 0));
}

TEST(MatrixValue, CopyAndAssignmentCopyTheSixElements) {
  static_assert(std::has_virtual_destructor_v<CQTRX_Matrix>);
  static_assert(std::is_copy_constructible_v<CQTRX_Matrix>);
  static_assert(std::is_copy_assignable_v<CQTRX_Matrix>);

  const CQTRX_Matrix original(-0.0f, kNaN, 2, -3, kInfinity, -0.0f);
  const CQTRX_Matrix copy(original);
  EXPECT_EQ(BitsOf(copy), BitsOf(original));

  CQTRX_Matrix assigned(9, 9, 9, 9, 9, 9);
  CQTRX_Matrix& result = (assigned = original);
  EXPECT_EQ(&result, &assigned);
  EXPECT_EQ(BitsOf(assigned), BitsOf(original));
}

TEST(MatrixElement, IndicesZeroToFiveNameTheElementsAnyOtherGivesA) {
  const CQTRX_Matrix m(10, 11, 12, 13, 14, 15);
  const struct { const char* name; int32_t index; float want; } kCases[] = {
      {"0 is a", 0, 10},           {"1 is b", 1, 11},   {"2 is c", 2, 12},
      {"3 is d", 3, 13},           {"4 is tx", 4, 14},  {"5 is ty", 5, 15},
      {"6 gives a", 6, 10},        {"-1 gives a", -1, 10},
      {"lowest gives a", INT32_MIN, 10}, {"highest gives a", INT32_MAX, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bits(m.Element(c.index)), Bits(c.want));
  }
}

TEST(MatrixIsIdentity, UsesIeeeEquality) {
  const struct { const char* name; CQTRX_Matrix m; bool want; } kCases[] = {
      {"identity", {1, 0, 0, 1, 0, 0}, true},
      {"negative zeros in b and tx", {1, -0.0f, 0, 1, -0.0f, 0}, true},
      {"every zero negative", {1, -0.0f, -0.0f, 1, -0.0f, -0.0f}, true},
      {"d one unit above 1", {1, 0, 0, 1.0000001f, 0, 0}, false},
      {"a one unit below 1", {0.99999994f, 0, 0, 1, 0, 0}, false},
      {"smallest subnormal in ty", {1, 0, 0, 1, 0, 1e-45f}, false},
      {"NaN in a", {kNaN, 0, 0, 1, 0, 0}, false},
      {"NaN in b", {1, kNaN, 0, 1, 0, 0}, false},
      {"NaN in c", {1, 0, kNaN, 1, 0, 0}, false},
      {"NaN in d", {1, 0, 0, kNaN, 0, 0}, false},
      {"NaN in tx", {1, 0, 0, 1, kNaN, 0}, false},
      {"NaN in ty", {1, 0, 0, 1, 0, kNaN}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.m.IsIdentity(), c.want);
  }
}

// Computed through the products, 1*-0 + 0*3 would give +0 for b and -0*1 + 3*0
// +0 for c: only the shortcuts keep these negative zeros.
const CQTRX_Matrix kWithNegativeZeros(2, -0.0f, -0.0f, 3, -0.0f, -0.0f);
const CQTRX_Matrix kIdentityWithNegativeZeros(1, -0.0f, -0.0f, 1, -0.0f, -0.0f);

TEST(MatrixConcat, OnAnIdentityTakesTheArgumentExactly) {
  for (const CQTRX_Matrix& start : {CQTRX_Matrix(), kIdentityWithNegativeZeros}) {
    CQTRX_Matrix m = start;
    m.Concat(kWithNegativeZeros);
    EXPECT_EQ(BitsOf(m), BitsOf(kWithNegativeZeros));

    CQTRX_Matrix pre = start;
    pre.PreConcat(kWithNegativeZeros);
    EXPECT_EQ(BitsOf(pre), BitsOf(kWithNegativeZeros));
  }
}

TEST(MatrixConcat, WithAnIdentityLeavesTheMatrixUnchanged) {
  for (const CQTRX_Matrix& identity : {CQTRX_Matrix(), kIdentityWithNegativeZeros}) {
    CQTRX_Matrix m = kWithNegativeZeros;
    m.Concat(identity);
    EXPECT_EQ(BitsOf(m), BitsOf(kWithNegativeZeros));

    CQTRX_Matrix pre = kWithNegativeZeros;
    pre.PreConcat(identity);
    EXPECT_EQ(BitsOf(pre), BitsOf(kWithNegativeZeros));
  }
  // An identity concatenated with another identity keeps its own zeros.
  CQTRX_Matrix m = kIdentityWithNegativeZeros;
  m.Concat(CQTRX_Matrix());
  EXPECT_EQ(BitsOf(m), BitsOf(kIdentityWithNegativeZeros));
}

TEST(MatrixMultiply, AnIdentityOperandReturnsTheOtherUnchanged) {
  EXPECT_EQ(BitsOf(CQTRX_Matrix::Multiply(CQTRX_Matrix(), kWithNegativeZeros)),
            BitsOf(kWithNegativeZeros));
  EXPECT_EQ(BitsOf(CQTRX_Matrix::Multiply(kWithNegativeZeros, CQTRX_Matrix())),
            BitsOf(kWithNegativeZeros));
  // The first operand is tested first: of two identities, the second comes back.
  EXPECT_EQ(BitsOf(CQTRX_Matrix::Multiply(CQTRX_Matrix(), kIdentityWithNegativeZeros)),
            BitsOf(kIdentityWithNegativeZeros));
  EXPECT_EQ(BitsOf(CQTRX_Matrix::Multiply(kIdentityWithNegativeZeros, CQTRX_Matrix())),
            BitsOf(CQTRX_Matrix()));
}

TEST(MatrixMultiply, AppliesTheFirstOperandFirst) {
  const CQTRX_Matrix doubling(2, 0, 0, 2, 0, 0);
  const CQTRX_Matrix shiftRight(1, 0, 0, 1, 5, 0);
  // Doubling then shifting moves x to 2x + 5; shifting then doubling to 2x + 10.
  EXPECT_EQ(BitsOf(CQTRX_Matrix::Multiply(doubling, shiftRight)), BitsOf(2, 0, 0, 2, 5, 0));
  EXPECT_EQ(BitsOf(CQTRX_Matrix::Multiply(shiftRight, doubling)), BitsOf(2, 0, 0, 2, 10, 0));

  CQTRX_Matrix concat = doubling;
  concat.Concat(shiftRight);
  EXPECT_EQ(BitsOf(concat), BitsOf(2, 0, 0, 2, 5, 0));
  CQTRX_Matrix preConcat = doubling;
  preConcat.PreConcat(shiftRight);
  EXPECT_EQ(BitsOf(preConcat), BitsOf(2, 0, 0, 2, 10, 0));
}

TEST(MatrixMultiply, MapsAPointAsTheTwoTransformsInTurn) {
  // Small dyadic values: every product and sum is exact, so the composed
  // transform must agree with mapping through p and then q to the bit.
  const CQTRX_Matrix p(0.5f, -2, 1.5f, 3, -4, 0.25f);
  const CQTRX_Matrix q(-1, 0.75f, 2, -0.5f, 8, -6);
  const CQTRX_Matrix pq = CQTRX_Matrix::Multiply(p, q);
  const struct { float x, y; } kPoints[] = {{0, 0}, {1, 0}, {0, 1}, {3, -2}, {-0.5f, 7}};
  for (const auto& point : kPoints) {
    SCOPED_TRACE(testing::Message() << "(" << point.x << ", " << point.y << ")");
    float x = point.x, y = point.y;
    p.TransformPoint(x, y);
    q.TransformPoint(x, y);
    float px = point.x, py = point.y;
    pq.TransformPoint(px, py);
    EXPECT_EQ(Bits(px), Bits(x));
    EXPECT_EQ(Bits(py), Bits(y));
  }
}

TEST(MatrixTranslateAndScale, ActAfterOrBeforeWhatTheMatrixHolds) {
  CQTRX_Matrix translated;
  translated.Translate(3, -4);
  EXPECT_EQ(BitsOf(translated), BitsOf(1, 0, 0, 1, 3, -4));

  // Scaling after the translation scales the translation too; before it, not.
  CQTRX_Matrix scaled(1, 0, 0, 1, 1, 1);
  scaled.Scale(2, 3);
  EXPECT_EQ(BitsOf(scaled), BitsOf(2, 0, 0, 3, 2, 3));
  CQTRX_Matrix preScaled(1, 0, 0, 1, 1, 1);
  preScaled.PreScale(2, 3);
  EXPECT_EQ(BitsOf(preScaled), BitsOf(2, 0, 0, 3, 1, 1));

  // A translation after a scaling is not scaled.
  CQTRX_Matrix shifted(2, 0, 0, 3, 1, 1);
  shifted.Translate(10, 20);
  EXPECT_EQ(BitsOf(shifted), BitsOf(2, 0, 0, 3, 11, 21));
}

TEST(MatrixRotate, ThirtyDegreesTurnsByTheFactorBasedOnPiTaken3_14159) {
  CQTRX_Matrix m;
  m.Rotate(30);
  // Pi taken as 3.14159 leaves the sine short of 0.5, which pi/180 would give.
  EXPECT_NEAR(m.a, 0.8660256f, kTrigTolerance);
  EXPECT_NEAR(m.b, 0.4999996f, kTrigTolerance);
  // The rotation matrix is (cs, sn, -sn, cs): taken as it is by the identity.
  EXPECT_EQ(Bits(m.d), Bits(m.a));
  EXPECT_EQ(Bits(m.c), Bits(-m.b));
  EXPECT_EQ(Bits(m.tx), Bits(0.0f));
  EXPECT_EQ(Bits(m.ty), Bits(0.0f));
  // 29.999998 is one unit in the last place below 30.
  EXPECT_NEAR(m.GetRotation(), 29.999998f, 2e-6f);
}

// For angles this small sin, tan and atan return their argument to the bit
// (the correction, x*x/6 or x*x/3 relative, is below 1e-10, far from half a unit
// in the last place), and multiplying by a power of two is exact: the
// elements show the two angle factors bit for bit.
TEST(MatrixAngleFactors, TinyAnglesShowBothFactorsToTheBit) {
  const float kRadiansPerDegree = std::bit_cast<float>(0x3C8EFA2Du);  // 3.14159/180
  const float kDegreesPerRadian = std::bit_cast<float>(0x42652EEDu);  // 180/3.14159

  CQTRX_Matrix rotated;
  rotated.Rotate(0x1p-10f);
  EXPECT_EQ(BitsOf(rotated), BitsOf(1, kRadiansPerDegree * 0x1p-10f,
                                    -kRadiansPerDegree * 0x1p-10f, 1, 0, 0));

  CQTRX_Matrix skewed;
  skewed.Skew(0x1p-10f, 0x1p-12f);
  EXPECT_EQ(BitsOf(skewed), BitsOf(1, kRadiansPerDegree * 0x1p-12f,
                                   kRadiansPerDegree * 0x1p-10f, 1, 0, 0));

  const CQTRX_Matrix turned(1, 0x1p-20f, 0, 1, 0, 0);
  EXPECT_EQ(Bits(turned.GetRotation()), Bits(kDegreesPerRadian * 0x1p-20f));
  const CQTRX_Matrix sheared(1, 0, 0x1p-20f, 1, 0, 0);
  EXPECT_EQ(Bits(sheared.GetSkew()), Bits(kDegreesPerRadian * 0x1p-20f));
}

TEST(MatrixRotate, TurnsATranslationMadeBeforeIt) {
  CQTRX_Matrix m;
  m.Translate(10, 0);
  m.Rotate(90);
  // 90 degrees with the 3.14159 factor stop about 1.4e-6 radians short of pi/2,
  // so 10 * cos comes out near 1.4e-5 (-4.4e-7 with pi/180, and 1.15e-5 with
  // the factor one unit in the last place higher).
  EXPECT_NEAR(m.tx, 1.4e-5f, 0.1e-5f);
  // sin is 1 - 1e-12, which rounds to exactly 1 with any faithful sinf.
  EXPECT_EQ(Bits(m.ty), Bits(10.0f));
}

TEST(MatrixRotate, ZeroDegreesLeavesTheMatrixUnchanged) {
  for (const CQTRX_Matrix& start :
       {CQTRX_Matrix(), kWithNegativeZeros, CQTRX_Matrix(0.3f, -0.7f, 1.1f, 1e-30f, -5, kNaN)}) {
    for (const float zero : {0.0f, -0.0f}) {
      SCOPED_TRACE(testing::Message() << "Rotate(" << zero << ")");
      CQTRX_Matrix rotated = start;
      rotated.Rotate(zero);
      EXPECT_EQ(BitsOf(rotated), BitsOf(start));
      CQTRX_Matrix preRotated = start;
      preRotated.PreRotate(zero);
      EXPECT_EQ(BitsOf(preRotated), BitsOf(start));
    }
  }
}

TEST(MatrixRotate, PreRotateTurnsBeforeTheTranslation) {
  CQTRX_Matrix rotated(1, 0, 0, 1, 10, 0);
  rotated.PreRotate(90);
  // The translation is applied after the turn and stays as it is.
  EXPECT_EQ(Bits(rotated.tx), Bits(10.0f));
  EXPECT_EQ(Bits(rotated.ty), Bits(0.0f));
  EXPECT_EQ(Bits(rotated.b), Bits(1.0f));
  EXPECT_EQ(Bits(rotated.c), Bits(-1.0f));
}

TEST(MatrixGetRotation, ReadsTheAngleOfTheFirstRow) {
  // tolerance 0: the bits are fixed by the branches; otherwise the value went
  // through atanf.
  const struct { const char* name; CQTRX_Matrix m; float want; float tolerance; } kCases[] = {
      {"identity", {}, 0, 0},
      {"half turn", {-1, 0, 0, -1, 0, 0}, 180, 0},
      {"a negative, b negative zero", {-2, -0.0f, 0, 1, 0, 0}, 180, 0},
      {"quarter turn", {0, 1, -1, 0, 0, 0}, 90, 0},
      {"three quarter turn", {0, -1, 1, 0, 0, 0}, 270, 0},
      {"a and b zero", {0, 0, 3, 5, 0, 0}, 0, 0},
      {"a and b negative zeros", {-0.0f, -0.0f, 3, 5, 0, 0}, 0, 0},
      {"a 1, b -1", {1, -1, 0, 1, 0, 0}, 315, kAngleTolerance},
      {"a -1, b 1", {-1, 1, 0, 1, 0, 0}, 135, kAngleTolerance},
      {"a -1, b -1", {-1, -1, 0, 1, 0, 0}, 225, kAngleTolerance},
      // -5.7e-9 degrees plus 360, in double, rounds to 360 in float.
      {"a positive, b tiny negative", {1, -1e-10f, 0, 1, 0, 0}, 360, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const float rotation = c.m.GetRotation();
    if (c.tolerance == 0) {
      EXPECT_EQ(Bits(rotation), Bits(c.want)) << rotation;
    } else {
      EXPECT_NEAR(rotation, c.want, c.tolerance);
    }
  }
}

TEST(MatrixGetRotation, ReadsBackWhatRotateTurnedInEveryQuadrant) {
  for (const float degrees : {1.0f, 30.0f, 45.0f, 89.0f, 91.0f, 135.0f, 200.0f, 269.0f, 271.0f,
                              300.0f, 359.0f}) {
    SCOPED_TRACE(testing::Message() << "Rotate(" << degrees << ")");
    CQTRX_Matrix m;
    m.Rotate(degrees);
    EXPECT_NEAR(m.GetRotation(), ReadBackRotation(degrees), 5e-5f);
  }
}

TEST(MatrixSkew, MovesXByTanTimesYAndYByTanTimesX) {
  CQTRX_Matrix m;
  m.Skew(45, 0);
  // 45 degrees with the 3.14159 factor: tan is 0.9999986, not 1.
  EXPECT_NEAR(m.c, 0.9999986f, kTrigTolerance);
  EXPECT_EQ(Bits(m.a), Bits(1.0f));
  EXPECT_EQ(Bits(m.b), Bits(0.0f));
  EXPECT_EQ(Bits(m.d), Bits(1.0f));
  float x = 0, y = 2;
  m.TransformPoint(x, y);
  EXPECT_NEAR(x, 2 * 0.9999986f, 2 * kTrigTolerance);
  EXPECT_EQ(Bits(y), Bits(2.0f));

  CQTRX_Matrix vertical;
  vertical.Skew(0, 30);
  EXPECT_NEAR(vertical.b, 0.5773496f, kTrigTolerance);  // tan of the factor's 30 degrees
  EXPECT_EQ(Bits(vertical.c), Bits(0.0f));

  CQTRX_Matrix none = kWithNegativeZeros;
  none.Skew(0, -0.0f);
  EXPECT_EQ(BitsOf(none), BitsOf(kWithNegativeZeros));
}

const Composition kCompositions[] = {
    {1, 1, 0, 0},      {2, 3, 20, 30},     {0.5f, 4, -35, 60},  {7, 0.25f, 10, 80},
    {0.5f, 4, -35, 100}, {7, 0.25f, 10, 200}, {3, 2, 40, 260}, {1.5f, 1.5f, -5, 330},
};

TEST(MatrixDecompose, ReadsBackScaleSkewAndRotation) {
  for (const Composition& parts : kCompositions) {
    SCOPED_TRACE(Describe(parts));
    const CQTRX_Matrix m = Composed(parts);
    ExpectDecomposesInto(m, parts);

    float rotation, skew, sx, sy;
    m.Decompose(&rotation, &skew, &sx, &sy);
    EXPECT_EQ(Bits(m.GetRotation()), Bits(rotation));
    EXPECT_EQ(Bits(m.GetSkew()), Bits(skew));
    EXPECT_EQ(Bits(m.GetScaleX()), Bits(sx));
    EXPECT_EQ(Bits(m.GetScaleY()), Bits(sy));
  }
}

TEST(MatrixDecompose, WritesOnlyTheOutputsItIsGiven) {
  const float kSentinel = -12345.0f;
  const CQTRX_Matrix m = Composed({2, 3, 20, 30});
  float all[4];
  m.Decompose(&all[0], &all[1], &all[2], &all[3]);
  // Every subset of the four outputs, the first two alone among them (mask 3).
  for (unsigned mask = 0; mask < 16; ++mask) {
    SCOPED_TRACE(testing::Message() << "outputs given: mask " << mask);
    float out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    auto slot = [&](int i) { return (mask & (1u << i)) != 0 ? &out[i] : nullptr; };
    m.Decompose(slot(0), slot(1), slot(2), slot(3));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Bits(out[i]), Bits(slot(i) != nullptr ? all[i] : kSentinel)) << "output " << i;
    }
  }
}

TEST(MatrixDecompose, WithAAndBZeroGivesNoRotationSkewOrXScale) {
  for (const CQTRX_Matrix& m :
       {CQTRX_Matrix(0, 0, 3, 5, 7, 9), CQTRX_Matrix(-0.0f, -0.0f, -2, -6, 0, 0)}) {
    SCOPED_TRACE(testing::Message() << "d " << m.d);
    float rotation = kNaN, skew = kNaN, sx = kNaN, sy = kNaN;
    m.Decompose(&rotation, &skew, &sx, &sy);
    EXPECT_EQ(Bits(rotation), Bits(0.0f));
    EXPECT_EQ(Bits(skew), Bits(0.0f));
    EXPECT_EQ(Bits(sx), Bits(0.0f));
    EXPECT_EQ(Bits(sy), Bits(m.d));
    EXPECT_EQ(Bits(m.GetSkew()), Bits(0.0f));
    EXPECT_EQ(Bits(m.GetScaleX()), Bits(0.0f));
    EXPECT_EQ(Bits(m.GetScaleY()), Bits(m.d));

    float onlyRotation = kNaN, onlySkew = kNaN;
    m.Decompose(&onlyRotation, &onlySkew, nullptr, nullptr);
    EXPECT_EQ(Bits(onlyRotation), Bits(0.0f));
    EXPECT_EQ(Bits(onlySkew), Bits(0.0f));
  }
}

TEST(MatrixSetScale, ReplacesTheScalesAndKeepsSkewAndRotation) {
  // SetScale changes the scales between undoing the rotation it read and
  // turning back. Whatever turn is left over (the last bits of the trigonometry,
  // and beyond the first quadrant the shortfall) is magnified by the change of
  // the ratio sx:sy: turning 7:0.25 into 0.125:9 moves the rotation by about
  // 0.016 degrees at 80 degrees and 0.3 at 200. The tolerance grows with it.
  const struct { const char* name; Composition from; float sx, sy; } kCases[] = {
      {"unturned, strongly uneven", {1, 1, 0, 0}, 0.125f, 9},
      {"to unit scale", {2, 3, 20, 30}, 1, 1},
      {"x grows, y shrinks", {0.5f, 4, -35, 60}, 5, 0.5f},
      {"ratio turned round", {7, 0.25f, 10, 80}, 0.125f, 9},
      {"second quadrant, doubled", {0.5f, 4, -35, 100}, 1, 8},
      {"third quadrant, ratio halved", {7, 0.25f, 10, 200}, 3.5f, 0.25f},
      {"third quadrant, ratio doubled", {3, 2, 40, 260}, 6, 2},
      {"fourth quadrant, tripled", {1.5f, 1.5f, -5, 330}, 4.5f, 4.5f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CQTRX_Matrix m = Composed(c.from);
    m.SetScale(c.sx, c.sy);
    const float ratioChange = (c.sx / c.sy) / (c.from.sx / c.from.sy);
    ExpectDecomposesInto(m, {c.sx, c.sy, c.from.skewDegrees, c.from.rotationDegrees},
                         std::max(ratioChange, 1 / ratioChange));
  }
}

TEST(MatrixSetSkew, ReplacesTheSkewAndKeepsScalesAndRotation) {
  for (const Composition& parts : kCompositions) {
    for (const float skew : {0.0f, 15.0f, -40.0f}) {
      SCOPED_TRACE(Describe(parts) << ", to skew " << skew);
      CQTRX_Matrix m = Composed(parts);
      m.SetSkew(skew);
      ExpectDecomposesInto(m, {parts.sx, parts.sy, skew, parts.rotationDegrees});
    }
  }
}

TEST(MatrixSetRotation, ReplacesTheRotationAndKeepsScalesAndSkew) {
  for (const Composition& parts : kCompositions) {
    for (const float rotation : {0.0f, 75.0f, 190.0f, 300.0f}) {
      SCOPED_TRACE(Describe(parts) << ", to rotation " << rotation);
      CQTRX_Matrix m = Composed(parts);
      m.SetRotation(rotation);
      // The turn made is the wanted angle less the reading, which is short by
      // its own half turns, and the new reading is short by the wanted angle's:
      // up to two shortfalls either way.
      EXPECT_NEAR(m.GetRotation(), rotation, 2 * kShortfallPerHalfTurn + kAngleTolerance);
      const ReadBackTolerance tolerance = ToleranceAt(rotation);
      float skew, sx, sy;
      m.Decompose(nullptr, &skew, &sx, &sy);
      EXPECT_NEAR(skew, parts.skewDegrees, tolerance.angleDegrees + 2 * kShortfallPerHalfTurn);
      EXPECT_NEAR(sx, parts.sx, parts.sx * tolerance.scaleRelative);
      EXPECT_NEAR(sy, parts.sy, parts.sy * tolerance.scaleRelative);
    }
  }
}

TEST(MatrixSetRotation, TurnsTheTranslationToo) {
  CQTRX_Matrix m(1, 0, 0, 1, 10, 0);
  m.SetRotation(90);
  EXPECT_NEAR(m.tx, 1.4e-5f, 0.1e-5f);
  EXPECT_EQ(Bits(m.ty), Bits(10.0f));
  EXPECT_NEAR(m.GetRotation(), 90, kAngleTolerance);
}

TEST(MatrixInvert, GivesTheExactInverseOfDyadicMatrices) {
  // (x, y) -> (2x + 6, 4y + 8) is undone by (x/2 - 3, y/4 - 2); the zeros come
  // out negative as -(0/8).
  CQTRX_Matrix m(2, 0, 0, 4, 6, 8);
  m.Invert();
  EXPECT_EQ(BitsOf(m), BitsOf(0.5f, -0.0f, -0.0f, 0.25f, -3, -2));

  // (x, y) -> (-4y + 1, 2x + 1) is undone by (X, Y) -> (Y/2 - 1/2, -X/4 + 1/4).
  CQTRX_Matrix turned(0, 2, -4, 0, 1, 1);
  turned.Invert();
  EXPECT_EQ(BitsOf(turned), BitsOf(0, -0.25f, 0.5f, 0, -0.5f, 0.25f));
}

TEST(MatrixInvert, UndoesATurnedScaledMatrix) {
  const CQTRX_Matrix m = [] {
    CQTRX_Matrix composed = Composed({2, 3, 20, 30});
    composed.Translate(40, -15);
    return composed;
  }();
  CQTRX_Matrix inverse = m;
  inverse.Invert();
  for (const CQTRX_Matrix& product :
       {CQTRX_Matrix::Multiply(m, inverse), CQTRX_Matrix::Multiply(inverse, m)}) {
    EXPECT_NEAR(product.a, 1, 1e-5f);
    EXPECT_NEAR(product.b, 0, 1e-5f);
    EXPECT_NEAR(product.c, 0, 1e-5f);
    EXPECT_NEAR(product.d, 1, 1e-5f);
    EXPECT_NEAR(product.tx, 0, 1e-4f);
    EXPECT_NEAR(product.ty, 0, 1e-4f);
  }
}

TEST(MatrixInvert, AZeroDeterminantLeavesInfinitiesAndNaNs) {
  // det = 1*4 - 2*2 = 0: d/0 and a/0 are +inf, -(b/0) and -(c/0) -inf, and the
  // translation 0*inf + 0*-inf is NaN.
  CQTRX_Matrix singular(1, 2, 2, 4, 0, 0);
  singular.Invert();
  EXPECT_EQ(Bits(singular.a), Bits(kInfinity));
  EXPECT_EQ(Bits(singular.b), Bits(-kInfinity));
  EXPECT_EQ(Bits(singular.c), Bits(-kInfinity));
  EXPECT_EQ(Bits(singular.d), Bits(kInfinity));
  EXPECT_TRUE(std::isnan(singular.tx));
  EXPECT_TRUE(std::isnan(singular.ty));

  CQTRX_Matrix zero(0, 0, 0, 0, 3, 4);
  zero.Invert();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(zero.Element(i))) << "element " << i;

  // Still a value: it copies, compares and maps points without trouble.
  const CQTRX_Matrix copy = singular;
  EXPECT_FALSE(copy.IsIdentity());
  float x = 1, y = 1;
  copy.TransformPoint(x, y);
  EXPECT_TRUE(std::isnan(x));
  EXPECT_TRUE(std::isnan(y));
}

TEST(MatrixSetScale, AZeroScaleLeavesNaNs) {
  CQTRX_Matrix m;
  m.Scale(0, 1);  // (0, 0, 0, 1, 0, 0): x scale 0, so SetScale divides by it
  m.SetScale(2, 2);
  // Scaling by (2/0, 2/1) = (inf, 2): 0*inf is NaN wherever it enters.
  EXPECT_TRUE(std::isnan(m.a));
  EXPECT_EQ(Bits(m.b), Bits(0.0f));
  EXPECT_TRUE(std::isnan(m.c));
  EXPECT_EQ(Bits(m.d), Bits(2.0f));
  EXPECT_TRUE(std::isnan(m.tx));
  EXPECT_EQ(Bits(m.ty), Bits(0.0f));
  EXPECT_FALSE(m.IsIdentity());
}

TEST(MatrixGetSkew, AZeroYScaleGivesNaN) {
  // y scale 0: the skew's tangent is 0 / 0.
  const CQTRX_Matrix flat(2, 0, 0, 0, 0, 0);
  EXPECT_EQ(Bits(flat.GetScaleY()), Bits(0.0f));
  EXPECT_TRUE(std::isnan(flat.GetSkew()));
}

TEST(MatrixTransformPoint, MapsBothCoordinatesFromThePointBeforeTheCall) {
  const CQTRX_Matrix m(2, 0, 0, 4, 6, 8);
  float x = 1, y = 1;
  m.TransformPoint(x, y);
  EXPECT_EQ(Bits(x), Bits(8.0f));
  EXPECT_EQ(Bits(y), Bits(12.0f));

  // A quarter turn: (1, 2) -> (-2, 1). Reading the new x for y would give -2.
  const CQTRX_Matrix quarterTurn(0, 1, -1, 0, 0, 0);
  float px = 1, py = 2;
  quarterTurn.TransformPoint(px, py);
  EXPECT_EQ(Bits(px), Bits(-2.0f));
  EXPECT_EQ(Bits(py), Bits(1.0f));
}

}  // namespace
