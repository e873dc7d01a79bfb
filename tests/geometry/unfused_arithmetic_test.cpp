// The matrix rounds every product before the sum and adds the translation
// last. A compiler that contracts a*x + c*y into a fused multiply-add (as GCC
// does by default where the target has FMA and -ffp-contract=off is missing)
// rounds once fewer and changes the last bits. The inputs below are chosen so
// that every contraction of either product gives a different result; the
// expected values are worked out by hand, not computed here, so the test
// cannot be contracted the same way as the code under test.
#include <cmath>

#include <gtest/gtest.h>

#include "geometry/cqtrx_matrix.h"
#include "tests/geometry/matrix_bits.h"

namespace {

// u = 1 + 2^-12 and v = -(1 + 2^-13).
//   u*u exactly is 1 + 2^-11 + 2^-24, half-way between two floats: it rounds
//   to the even 1 + 2^-11, 2^-24 low.
//   v*u exactly is -(1 + 2^-12 + 2^-13 + 2^-25): it rounds to
//   -(1 + 2^-12 + 2^-13), 2^-25 high.
// Rounded, u*u + v*u is 2^-11 - 2^-12 - 2^-13 = 2^-13 exactly. Fusing the
// first product keeps its 2^-24 (2^-13 + 2^-24), fusing the second its 2^-25
// (2^-13 - 2^-25); both of these are floats.
constexpr float kU = 0x1.001p0f;
constexpr float kV = -0x1.0008p0f;
constexpr float kUnfused = 0x1p-13f;
constexpr float kFirstFused = 0x1p-13f + 0x1p-24f;
constexpr float kSecondFused = 0x1p-13f - 0x1p-25f;

TEST(UnfusedArithmetic, TheChosenInputsRoundDifferentlyUnderAFusedMultiplyAdd) {
  static_assert(kFirstFused != kUnfused && kSecondFused != kUnfused);
  // A single product, rounded on its own whatever the compiler's settings.
  const float uu = kU * kU;
  const float vu = kV * kU;
  EXPECT_EQ(Bits(uu), Bits(0x1.002p0f));
  EXPECT_EQ(Bits(vu), Bits(-0x1.0018p0f));
  EXPECT_EQ(Bits(std::fma(kU, kU, vu)), Bits(kFirstFused));
  EXPECT_EQ(Bits(std::fma(kV, kU, uu)), Bits(kSecondFused));
}

TEST(UnfusedArithmetic, TransformPointRoundsEachProductBeforeTheSum) {
  const CQTRX_Matrix m(kU, kU, kV, kV, 0, 0);
  float x = kU, y = kU;
  m.TransformPoint(x, y);
  EXPECT_EQ(Bits(x), Bits(kUnfused));
  EXPECT_EQ(Bits(y), Bits(kUnfused));
}

TEST(UnfusedArithmetic, ConcatRoundsEachProductBeforeTheSum) {
  // Every element of p*q is u*u + v*u: each row of p is (u, v), and each
  // column of q is (u, u).
  const CQTRX_Matrix p(kU, kV, kU, kV, kU, kV);
  const CQTRX_Matrix q(kU, kU, kU, kU, 0, 0);
  const ElementBits want = BitsOf(kUnfused, kUnfused, kUnfused, kUnfused, kUnfused, kUnfused);

  CQTRX_Matrix concat = p;
  concat.Concat(q);
  EXPECT_EQ(BitsOf(concat), want);
  CQTRX_Matrix preConcat = q;
  preConcat.PreConcat(p);
  EXPECT_EQ(BitsOf(preConcat), want);
  EXPECT_EQ(BitsOf(CQTRX_Matrix::Multiply(p, q)), want);
}

TEST(UnfusedArithmetic, InvertRoundsBothProductsOfTheDeterminant) {
  // det = u*u - (1 + 2^-13)*u = 2^-13 as above, so the quotients are exact:
  // u / 2^-13 = 8194 and (1 + 2^-13) / 2^-13 = 8193. A fused determinant would
  // be off by 2^-24 or 2^-25 and move every quotient.
  CQTRX_Matrix m(kU, -kV, kU, kU, 0, 0);
  m.Invert();
  // The translation is -(0*8194 + 0*-8194) = -(+0) = -0.
  EXPECT_EQ(BitsOf(m), BitsOf(8194, -8193, -8194, 8194, -0.0f, -0.0f));
}

TEST(UnfusedArithmetic, TheTranslationIsAddedLast) {
  // 1 + 2^-24 rounds to 1 (half-way, to even), and 1 + 2^-24 does so again;
  // adding the two small terms first would give 1 + 2^-23.
  const CQTRX_Matrix m(1, 0, 1, 1, 0x1p-24f, 0);
  float x = 1, y = 0x1p-24f;
  m.TransformPoint(x, y);
  EXPECT_EQ(Bits(x), Bits(1.0f));

  CQTRX_Matrix concat(1, 0, 0, 1, 1, 0x1p-24f);
  concat.Concat(m);
  EXPECT_EQ(BitsOf(concat), BitsOf(1, 0, 1, 1, 1, 0x1p-24f));
}

}  // namespace
