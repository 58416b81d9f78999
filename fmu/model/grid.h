// The block's own time grid in an FMU instance: call k of the block happens
// at tau_k = t_start + k*dt (t_start from initialisation), with exactly dt,
// whatever the importer's communication points and however it rounds them.
#pragma once

#include <cstdint>
#include <limits>

namespace vsi::fmu {

// The call counter's reach: up to 2^53 every k is a distinct double, so
// t_start + k*dt names one grid point.
inline constexpr std::uint64_t kMaxCalls = std::uint64_t{1} << 53;

// Time of grid point k.
constexpr double grid_time(double start, std::uint64_t k, double dt) {
  return start + static_cast<double>(k) * dt;
}

// Where a communication point lies on the grid, and the number of block
// calls the block has made once it has reached the point.
struct GridPoint {
  enum Where { on_grid, off_grid, before_start, beyond_counter } where;
  std::uint64_t calls;
};

// The slack of "on a grid point": how far an importer's time can drift by
// rounding alone. An importer that adds its steps (t += h) is off by at most
// half an ulp of its time per addition, and to reach grid point K it makes at
// most K additions of steps of at least dt; the slack is twice that bound
// (capped at dt/4, so that it stays rounding).
constexpr double grid_slack(double point, double start, double dt, std::uint64_t k) {
  const double magnitude = (point < 0.0 ? -point : point) + (start < 0.0 ? -start : start);
  const double slack =
      (static_cast<double>(k) + 2.0) * std::numeric_limits<double>::epsilon() * magnitude;
  return slack < dt / 4.0 ? slack : dt / 4.0;
}

// The communication point `point` on the grid (start, dt), for dt > 0, with
// inverse_dt = 1/dt (hosts keep it, saving a division per step; an ulp off
// in it moves no point between the cases below):
//   on_grid      within the slack of grid point K: K calls (those before K);
//   off_grid     between grid points: every call before the point, so the
//                importer sees the outputs of the last call before it, as
//                from a sampled controller;
//   before_start more than half a dt before the start;
//   beyond_counter past kMaxCalls calls, or not a number.
constexpr GridPoint grid_point(double point, double start, double dt, double inverse_dt) {
  const double q = (point - start) * inverse_dt;
  if (q <= -0.5) return {GridPoint::before_start, 0};
  if (!(q < static_cast<double>(kMaxCalls))) return {GridPoint::beyond_counter, 0};
  const auto nearest = static_cast<std::uint64_t>(q + 0.5);
  const double off = point - grid_time(start, nearest, dt);
  const double slack = grid_slack(point, start, dt, nearest);
  if (off <= slack && off >= -slack) return {GridPoint::on_grid, nearest};
  const std::uint64_t calls = off > 0.0 ? nearest + 1 : nearest;
  if (calls > kMaxCalls) return {GridPoint::beyond_counter, 0};
  return {GridPoint::off_grid, calls};
}
constexpr GridPoint grid_point(double point, double start, double dt) {
  return grid_point(point, start, dt, 1.0 / dt);
}

static_assert(grid_point(1e-6, 0.0, 1e-6).calls == 1);
static_assert(grid_point(1e-5, 0.0, 1e-6).calls == 10);
// An importer that adds 1e-6 300 000 times reaches 0.29999999999889154 and
// clips its last step to the stop time: a step of 1.1e-12 s lands on the
// grid point it has reached, one of 1.0000011e-6 s on the next one.
static_assert(grid_point(0.29999999999889154, 0.0, 1e-6).where == GridPoint::on_grid);
static_assert(grid_point(0.29999999999889154, 0.0, 1e-6).calls == 300000);
static_assert(grid_point(0.29999899999889157, 0.0, 1e-6).calls == 299999);
static_assert(grid_point(0.29999899999889157 + 1.0000011084199123e-06, 0.0, 1e-6).calls == 300000);
// Steps of 1.5*dt: at 1.5*dt the last call before the point is the one at dt.
static_assert(grid_point(1.5e-6, 0.0, 1e-6).where == GridPoint::off_grid);
static_assert(grid_point(1.5e-6, 0.0, 1e-6).calls == 2);
static_assert(grid_point(1.2e-6, 0.0, 1e-6).calls == 2);
static_assert(grid_point(4.5e-6, 0.0, 1e-6).calls == 5);
static_assert(grid_point(10.0 + 3e-6, 10.0, 1e-6).calls == 3);
static_assert(grid_point(-1e-6, 0.0, 1e-6).where == GridPoint::before_start);
static_assert(grid_point(1e300, 0.0, 1e-6).where == GridPoint::beyond_counter);

}  // namespace vsi::fmu
