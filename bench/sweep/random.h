// The sweep's random numbers: a counter-based generator, so that the value
// drawn for (seed, stream, index) is fixed by this code alone, whatever the
// order in which runs are planned or executed, on any standard library.
//
//   mix(x)     = SplitMix64 finaliser of x
//   draw(s,k,i) = mix(mix(mix(s) ^ k) ^ i)        (64 random bits)
//   uniform    = (draw >> 11) · 2^-53             in [0, 1)
//   normal     = Box–Muller over two uniforms     (standard normal)
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace vsi::bench::sweep {

// SplitMix64's output function: a bijection of 64-bit words.
constexpr std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// 64 random bits for draw `index` of stream `stream` under `seed`.
constexpr std::uint64_t draw(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
  return mix(mix(mix(seed) ^ stream) ^ index);
}

// Uniform in [0, 1), 53 random bits.
constexpr double uniform01(std::uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// Uniform in [−1, 1).
inline double uniform_pm1(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
  return 2.0 * uniform01(draw(seed, stream, index)) - 1.0;
}

// Standard normal from two uniform draws (2·index and 2·index + 1) by
// Box–Muller: sqrt(−2 ln u1) · cos(2π u2), with u1 in (0, 1].
inline double standard_normal(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
  const double u1 = 1.0 - uniform01(draw(seed, stream, 2 * index));
  const double u2 = uniform01(draw(seed, stream, 2 * index + 1));
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

}  // namespace vsi::bench::sweep
