// CQTRX_Matrix: the plug-in's two-dimensional affine transform, in single
// precision. The crop geometry (extract/) builds its matrices with it and reads
// the translation elements tx and ty; this folder knows nothing of the host.
#pragma once

#include <cstdint>

// Row vectors: (x, y) maps to (a*x + c*y + tx, b*x + d*y + ty), the matrix
// | a b 0 ; c d 0 ; tx ty 1 |. "P then Q" applies P first and is the product P*Q.
//
// Every result is defined operation by operation in float: each product,
// quotient, sum and sine, cosine, tangent or arc tangent is rounded to float,
// the two products of a sum are added first and a translation last, so the
// values come out identical to the bit wherever the platform's single-precision
// functions agree. Angles are in degrees, converted with factors based on pi
// taken as 3.14159, 2.7e-6 below pi, so that Rotate(30) turns by slightly less
// than 30 degrees and GetRotation then reads back about 29.999998.
//
// Nothing is checked or reported: a zero determinant, a zero scale or a zero
// y scale leaves infinite or NaN elements or results by IEEE rules, and the
// matrix stays usable as a value.
class CQTRX_Matrix {
 public:
  // The identity.
  CQTRX_Matrix();
  CQTRX_Matrix(float newA, float newB, float newC, float newD, float newTx, float newTy);
  CQTRX_Matrix(const CQTRX_Matrix& other) = default;
  CQTRX_Matrix& operator=(const CQTRX_Matrix& other) = default;
  virtual ~CQTRX_Matrix() = default;

  void SetIdentity();
  void SetValues(float newA, float newB, float newC, float newD, float newTx, float newTy);

  // Index 0 to 5 gives a, b, c, d, tx, ty; any other index, negative ones
  // included, gives a.
  float Element(int32_t index) const;

  // IEEE equality with (1, 0, 0, 1, 0, 0): a negative zero counts as 0, a NaN
  // anywhere makes it false.
  bool IsIdentity() const;

  // p then q. An identity operand (by IsIdentity) returns a copy of the other,
  // its bits untouched.
  static CQTRX_Matrix Multiply(const CQTRX_Matrix& p, const CQTRX_Matrix& q);
  // This becomes "this then m". An identity m changes nothing; on an identity
  // matrix this takes m's elements as they are.
  void Concat(const CQTRX_Matrix& m);
  // This becomes "m then this", with the same two shortcuts as Concat.
  void PreConcat(const CQTRX_Matrix& m);

  // Each concatenates (after this) or pre-concatenates (before this) the named
  // transform. Being concatenations, Rotate, Scale, Translate and Skew also act
  // on the translation already in the matrix: Translate(10, 0) then Rotate(90)
  // moves the translation to about (0, 10). Rotate(0) builds an identity and
  // leaves the matrix unchanged to the bit.
  void Rotate(float degrees);
  void PreRotate(float degrees);
  void Scale(float sx, float sy);
  void PreScale(float sx, float sy);
  void Translate(float dx, float dy);
  // Moves x by tan(xDegrees)*y and y by tan(yDegrees)*x.
  void Skew(float xDegrees, float yDegrees);

  // The decomposition reads the matrix as "scale (sx, sy), then skew (k, 0),
  // then rotation r". The rotation lies from 0 up to 360 inclusive; a matrix
  // with a = b = 0 has rotation 0, skew 0, x scale 0 and y scale d. Outside the
  // first quadrant the rotation is an angle read with the 3.14159 factor plus
  // true half or full turns, so a turn made by Rotate reads back about 1.5e-4
  // degrees short for each half turn added.
  float GetRotation() const;
  float GetSkew() const;
  float GetScaleX() const;
  float GetScaleY() const;
  // Writes each output that is not null, and nothing else.
  void Decompose(float* rotationDegrees, float* skewDegrees, float* scaleX, float* scaleY) const;

  // Each concatenates transforms that replace one part of the decomposition
  // and keep the others; the translation is transformed with them. SetScale
  // changes the scales between undoing and redoing the rotation it read, so a
  // change of the ratio sx:sy magnifies whatever turn that leaves over.
  void SetRotation(float degrees);
  void SetScale(float sx, float sy);
  void SetSkew(float degrees);

  // No test of the determinant: a singular matrix becomes infinities and NaNs.
  void Invert();
  // Maps the point in place, both coordinates read before either is written.
  void TransformPoint(float& x, float& y) const;

  float a;
  float b;
  float c;
  float d;
  float tx;
  float ty;

 private:
  struct Decomposition {
    float rotationDegrees;
    float skewDegrees;
    float scaleX;
    float scaleY;
  };
  Decomposition Decomposed() const;
  // The row-vector product p*q, without shortcuts.
  static CQTRX_Matrix Product(const CQTRX_Matrix& p, const CQTRX_Matrix& q);
};
