// The numbers the sheet generators draw from: the same sheet for a seed on
// every platform and standard library, which std:: distributions do not promise.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace sheetsplit {

// splitmix64.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * double(Next() >> 11) * 0x1.0p-53; }
  int Int(int lo, int hi) { return lo + int(Next() % uint64_t(hi - lo + 1)); }
  bool Chance(double p) { return Uniform(0, 1) < p; }
  cv::Scalar Colour(double lo = 20, double hi = 235) { return {Uniform(lo, hi), Uniform(lo, hi), Uniform(lo, hi)}; }

 private:
  uint64_t state_;
};

}  // namespace sheetsplit
