// Bit-pattern views of floats and matrices for tests that compare exactly:
// a sign of zero or a NaN shows in the comparison and in the failure message.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "geometry/cqtrx_matrix.h"

inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// The six elements in order, a to ty, as bit patterns.
struct ElementBits {
  std::array<uint32_t, 6> bits;
  bool operator==(const ElementBits&) const = default;
};

inline ElementBits BitsOf(float a, float b, float c, float d, float tx, float ty) {
  return {{Bits(a), Bits(b), Bits(c), Bits(d), Bits(tx), Bits(ty)}};
}

inline ElementBits BitsOf(const CQTRX_Matrix& m) { return BitsOf(m.a, m.b, m.c, m.d, m.tx, m.ty); }

inline void PrintTo(const ElementBits& e, std::ostream* os) {
  *os << "(";
  for (size_t i = 0; i < e.bits.size(); ++i) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%.9g [%08X]", i == 0 ? "" : ", ",
                  double(std::bit_cast<float>(e.bits[i])), unsigned(e.bits[i]));
    *os << text;
  }
  *os << ")";
}
