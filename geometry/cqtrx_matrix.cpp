#include "geometry/cqtrx_matrix.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

// A fused multiply-add, reassociation or excess precision would change the last
// bits of every crop value. cmake/CompilerFlags.cmake turns them off for every
// target; tests/geometry fails if a multiply-add is fused all the same.
#if defined(__FAST_MATH__)
#error "geometry/ must not be built with -ffast-math"
#endif

namespace {

// 3.14159/180 formed in double and rounded once to float: 0.017453277, eight
// units in the last place below pi/180 (0.017453292). Forming the quotient in
// float instead gives 0x3C8EFA2E, one unit higher. The crop values are defined
// with pi taken as 3.14159 and must come out identical to the bit.
constexpr float kRadiansPerDegree = std::bit_cast<float>(0x3C8EFA2Du);
static_assert(kRadiansPerDegree == float(3.14159 / 180.0));
static_assert(kRadiansPerDegree != 3.14159f / 180.0f, "the double quotient, not the float one");

// 180 divided by the float 3.14159, in float: 57.295826, twelve units in the
// last place above 180/pi (57.29578). Forming 180/3.14159 in double and
// rounding gives 0x42652EEE, one unit higher still.
constexpr float kDegreesPerRadian = std::bit_cast<float>(0x42652EEDu);
static_assert(kDegreesPerRadian == 180.0f / 3.14159f);
static_assert(kDegreesPerRadian != float(180.0 / 3.14159),
              "the float quotient, not the double one");

// Below this |cos r| the decomposition reads the x scale from b instead of a.
constexpr float kCosineThreshold = std::bit_cast<float>(0x322BCC77u);
static_assert(kCosineThreshold == 1e-8f);

constexpr float kQuarterTurn = 90.0f;
constexpr float kHalfTurn = 180.0f;
constexpr float kThreeQuarterTurn = 270.0f;

// The float overloads of <cmath>, which call the C library's sinf, cosf, tanf
// and atanf; a double overload would round differently.
static_assert(std::is_same_v<decltype(std::sin(0.0f)), float>);
static_assert(std::is_same_v<decltype(std::atan(0.0f)), float>);

float ToRadians(float degrees) { return degrees * kRadiansPerDegree; }

// tan of the angle, or 0 where its cosine is exactly 0.
float SkewFactor(float degrees) {
  const float radians = ToRadians(degrees);
  return std::cos(radians) != 0.0f ? std::tan(radians) : 0.0f;
}

CQTRX_Matrix RotationMatrix(float degrees) {
  const float radians = ToRadians(degrees);
  const float sn = std::sin(radians);
  const float cs = std::cos(radians);
  // At 0 degrees this is (1, 0, -0, 1, 0, 0), which IsIdentity accepts.
  return CQTRX_Matrix(cs, sn, -sn, cs, 0.0f, 0.0f);
}

}  // namespace

CQTRX_Matrix::CQTRX_Matrix() { SetIdentity(); }

CQTRX_Matrix::CQTRX_Matrix(float newA, float newB, float newC, float newD, float newTx,
                           float newTy) {
  SetValues(newA, newB, newC, newD, newTx, newTy);
}

void CQTRX_Matrix::SetIdentity() { SetValues(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f); }

void CQTRX_Matrix::SetValues(float newA, float newB, float newC, float newD, float newTx,
                             float newTy) {
  a = newA;
  b = newB;
  c = newC;
  d = newD;
  tx = newTx;
  ty = newTy;
}

float CQTRX_Matrix::Element(int32_t index) const {
  switch (static_cast<uint32_t>(index)) {
    case 1: return b;
    case 2: return c;
    case 3: return d;
    case 4: return tx;
    case 5: return ty;
    default: return a;
  }
}

bool CQTRX_Matrix::IsIdentity() const {
  return a == 1.0f && b == 0.0f && c == 0.0f && d == 1.0f && tx == 0.0f && ty == 0.0f;
}

CQTRX_Matrix CQTRX_Matrix::Product(const CQTRX_Matrix& p, const CQTRX_Matrix& q) {
  return CQTRX_Matrix(p.a * q.a + p.b * q.c,
                      p.a * q.b + p.b * q.d,
                      p.c * q.a + p.d * q.c,
                      p.c * q.b + p.d * q.d,
                      (p.tx * q.a + p.ty * q.c) + q.tx,
                      (p.tx * q.b + p.ty * q.d) + q.ty);
}

CQTRX_Matrix CQTRX_Matrix::Multiply(const CQTRX_Matrix& p, const CQTRX_Matrix& q) {
  if (p.IsIdentity()) return q;
  if (q.IsIdentity()) return p;
  return Product(p, q);
}

void CQTRX_Matrix::Concat(const CQTRX_Matrix& m) {
  if (m.IsIdentity()) return;
  *this = IsIdentity() ? m : Product(*this, m);
}

void CQTRX_Matrix::PreConcat(const CQTRX_Matrix& m) {
  if (m.IsIdentity()) return;
  *this = IsIdentity() ? m : Product(m, *this);
}

void CQTRX_Matrix::Rotate(float degrees) { Concat(RotationMatrix(degrees)); }

void CQTRX_Matrix::PreRotate(float degrees) { PreConcat(RotationMatrix(degrees)); }

void CQTRX_Matrix::Scale(float sx, float sy) {
  Concat(CQTRX_Matrix(sx, 0.0f, 0.0f, sy, 0.0f, 0.0f));
}

void CQTRX_Matrix::PreScale(float sx, float sy) {
  PreConcat(CQTRX_Matrix(sx, 0.0f, 0.0f, sy, 0.0f, 0.0f));
}

void CQTRX_Matrix::Translate(float dx, float dy) {
  Concat(CQTRX_Matrix(1.0f, 0.0f, 0.0f, 1.0f, dx, dy));
}

void CQTRX_Matrix::Skew(float xDegrees, float yDegrees) {
  const float kx = SkewFactor(xDegrees);
  const float ky = SkewFactor(yDegrees);
  Concat(CQTRX_Matrix(1.0f, ky, kx, 1.0f, 0.0f, 0.0f));
}

float CQTRX_Matrix::GetRotation() const {
  if (a == 0.0f) {
    if (b > 0.0f) return kQuarterTurn;
    if (b < 0.0f) return kThreeQuarterTurn;
    return 0.0f;
  }
  if (b == 0.0f) return a > 0.0f ? 0.0f : kHalfTurn;

  const float t = std::atan(b / a) * kDegreesPerRadian;
  // The turn is added in double and rounded once, as defined; for any float t
  // of at most 90 in magnitude that gives the same float as a float sum. A tiny
  // negative t gives 360, not 0: the result lies from 0 to 360 inclusive.
  if (a > 0.0f) return t < 0.0f ? static_cast<float>(static_cast<double>(t) + 360.0) : t;
  return static_cast<float>(static_cast<double>(t) + 180.0);
}

CQTRX_Matrix::Decomposition CQTRX_Matrix::Decomposed() const {
  if (a == 0.0f && b == 0.0f) return {GetRotation(), 0.0f, 0.0f, d};

  const float rotation = GetRotation();
  const float radians = ToRadians(rotation);
  const float cs = std::cos(radians);
  const float sn = std::sin(radians);
  const float scaleY = d * cs - c * sn;
  float scaleX;
  float skewTangent;
  // With the 3.14159-based factor even a rotation of exactly 90 or 270 degrees
  // has a cosine well above the threshold (about 1.4e-6 and -4.3e-6). No float
  // angle from 0 to 360 comes nearer than 1.19e-8 (at 270.000244), so the
  // second branch, part of the definition, serves no matrix in practice.
  if (std::fabs(cs) > kCosineThreshold) {
    scaleX = a / cs;
    skewTangent = (scaleY * sn + c) / (scaleY * cs);
  } else {
    scaleX = b / sn;
    skewTangent = d / (scaleY * sn);
  }
  return {rotation, kDegreesPerRadian * std::atan(skewTangent), scaleX, scaleY};
}

float CQTRX_Matrix::GetSkew() const { return Decomposed().skewDegrees; }

float CQTRX_Matrix::GetScaleX() const { return Decomposed().scaleX; }

float CQTRX_Matrix::GetScaleY() const { return Decomposed().scaleY; }

void CQTRX_Matrix::Decompose(float* rotationDegrees, float* skewDegrees, float* scaleX,
                             float* scaleY) const {
  const Decomposition parts = Decomposed();
  if (rotationDegrees != nullptr) *rotationDegrees = parts.rotationDegrees;
  if (skewDegrees != nullptr) *skewDegrees = parts.skewDegrees;
  if (scaleX != nullptr) *scaleX = parts.scaleX;
  if (scaleY != nullptr) *scaleY = parts.scaleY;
}

void CQTRX_Matrix::SetRotation(float degrees) { Rotate(degrees - GetRotation()); }

void CQTRX_Matrix::SetScale(float sx, float sy) {
  const Decomposition parts = Decomposed();
  Rotate(-parts.rotationDegrees);
  Skew(-parts.skewDegrees, 0.0f);
  Scale(sx / parts.scaleX, sy / parts.scaleY);
  Skew(parts.skewDegrees, 0.0f);
  Rotate(parts.rotationDegrees);
}

void CQTRX_Matrix::SetSkew(float degrees) {
  const Decomposition parts = Decomposed();
  Rotate(-parts.rotationDegrees);
  Skew(-parts.skewDegrees, 0.0f);
  Skew(degrees, 0.0f);
  Rotate(parts.rotationDegrees);
}

void CQTRX_Matrix::Invert() {
  const float det = a * d - b * c;
  const float newA = d / det;
  const float newB = -(b / det);
  const float newC = -(c / det);
  const float newD = a / det;
  const float newTx = -(tx * newA + ty * newC);
  const float newTy = -(tx * newB + ty * newD);
  SetValues(newA, newB, newC, newD, newTx, newTy);
}

void CQTRX_Matrix::TransformPoint(float& x, float& y) const {
  const float x0 = x;
  const float y0 = y;
  x = (a * x0 + c * y0) + tx;
  y = (b * x0 + d * y0) + ty;
}
