// How many calls of the block one communication step makes.
#pragma once

#include <cstdint>
#include <limits>

namespace vsi::fmu {

// The number n of block calls of exactly dt in the communication step
// [t, t + h), or 0 when h is not a whole multiple of dt.
//
// Importers compute communication points as t_k = t_0 + k*H and pass
// h = t_{k+1} - t_k, which differs from H by the rounding of the points:
// a few ulps of t + h. A step within that rounding of n*dt is n calls;
// anything else (1.5*dt, dt/2, ...) is refused rather than rounded, since
// the block's carrier counts calls.
constexpr std::uint64_t block_calls(double t, double h, double dt) {
  if (!(h > 0.0) || !(dt > 0.0)) return 0;
  const double q = h / dt;
  if (!(q >= 0.5 && q < 9007199254740992.0)) return 0;  // below one call, or beyond 2^53
  const auto n = static_cast<std::uint64_t>(q + 0.5);
  const double whole = static_cast<double>(n) * dt;
  const double magnitude = (t < 0.0 ? -t : t) + h;
  const double slack = 8.0 * std::numeric_limits<double>::epsilon() * magnitude;
  const double off = h > whole ? h - whole : whole - h;
  return off <= slack ? n : 0;
}

static_assert(block_calls(0.0, 1e-6, 1e-6) == 1);
static_assert(block_calls(0.0, 1e-5, 1e-6) == 10);
static_assert(block_calls(0.0, 1.5e-6, 1e-6) == 0);
static_assert(block_calls(0.0, 0.5e-6, 1e-6) == 0);
// h = t_{k+1} - t_k with t_k = k*H is one ulp off H here.
static_assert(block_calls(0.1 + 7.0 * 1e-6, (0.1 + 8.0 * 1e-6) - (0.1 + 7.0 * 1e-6), 1e-6) == 1);

}  // namespace vsi::fmu
