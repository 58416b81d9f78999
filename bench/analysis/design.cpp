#include "bench/analysis/design.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "bench/math/math.h"
#include "bench/text/printable.h"

namespace vsi::bench::analysis {
namespace {

std::string show(std::complex<double> z) {
  if (z.imag() == 0.0) return fmt::format("{}", z.real());
  return fmt::format("{}{:+}j", z.real(), z.imag());
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One number at the start of s; advances s past it.
bool take_number(std::string_view& s, double& v) {
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (b != e && *b == '+') ++b;  // from_chars takes no leading '+'
  const auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p == b) return false;
  s.remove_prefix(static_cast<std::size_t>(p - s.data()));
  return true;
}

// One entry of the list: "a", "a+bj", "a-bj", "a+-bj", "a±bj", "bj".
void parse_entry(std::string_view entry, Poles& out) {
  const std::string_view original = entry;
  const auto bad = [&](const char* why) {
    throw DesignError(
        fmt::format("--poles: '{}' {}; write a pole as 0.5, 0.5+0.2j or 0.5-0.2j, "
                    "or a conjugate pair as 0.5+-0.2j",
                    bench::printable(original), why));
  };
  entry = trim(entry);
  if (entry.empty()) bad("is empty");
  double re = 0.0;
  if (!take_number(entry, re)) bad("is not a number");
  if (entry.empty()) {
    out.emplace_back(re, 0.0);
    return;
  }
  if (entry == "j" || entry == "i") {  // a purely imaginary value such as "0.3j"
    out.emplace_back(0.0, re);
    return;
  }
  bool pair = false;
  double sign = 1.0;
  if (entry.substr(0, 2) == "+-" || entry.substr(0, 2) == "-+") {
    pair = true;
    entry.remove_prefix(2);
  } else if (entry.substr(0, 2) == "\xc2\xb1") {  // ±
    pair = true;
    entry.remove_prefix(2);
  } else if (entry.front() == '+' || entry.front() == '-') {
    sign = entry.front() == '-' ? -1.0 : 1.0;
    entry.remove_prefix(1);
  } else {
    bad("has text after the number");
  }
  double im = 0.0;
  if (entry.empty() || entry.front() == '+' || entry.front() == '-' || !take_number(entry, im)) {
    bad("has no number for the imaginary part");
  }
  if (entry != "j" && entry != "i") bad("must end its imaginary part with j");
  if (pair) {
    out.emplace_back(re, std::fabs(im));
    out.emplace_back(re, -std::fabs(im));
  } else {
    out.emplace_back(re, sign * im);
  }
}

// How far the achieved poles lie from the requested ones, as a fraction of each requested
// pole's distance to the unit circle: the smallest, over every pairing of achieved to
// requested poles, of the largest such fraction.
double placement_error(const Poles& requested, Poles achieved) {
  std::sort(achieved.begin(), achieved.end(), [](auto a, auto b) {
    return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
  });
  double best = std::numeric_limits<double>::infinity();
  do {
    double worst = 0.0;
    for (std::size_t i = 0; i < requested.size(); ++i) {
      worst =
          std::fmax(worst, math::abs(achieved[i] - requested[i]) / (1.0 - math::abs(requested[i])));
    }
    best = std::fmin(best, worst);
  } while (std::next_permutation(achieved.begin(), achieved.end(), [](auto a, auto b) {
    return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
  }));
  return best;
}

// Gains are only worth writing when the loop they give has the poles asked for: every
// achieved pole inside the unit circle, each within a tenth of its requested pole's
// distance to the circle (so a pole asked 1e-7 inside is placed within 1e-8): the stability
// margin asked for is kept to within 10%. Near-repeated
// poles close to the circle are where pole placement in double arithmetic falls short.
void check_achieved(const Poles& requested, const Poles& achieved) {
  constexpr double kAccuracy = 0.1;
  const double error = placement_error(requested, achieved);
  bool inside = true;
  for (const auto z : achieved) inside = inside && math::abs(z) < 1.0;
  if (inside && error <= kAccuracy) return;
  std::string list;
  for (const auto z : achieved) {
    list += fmt::format("{}{} (|z| {:.9g})", list.empty() ? "" : ", ", show(z), math::abs(z));
  }
  throw DesignError(fmt::format(
      "--poles: the designed gains do not place these poles in double arithmetic: the loop "
      "they give has its poles at {} at the design point{}; no gains written (ask for poles "
      "further inside the unit circle, or apart from each other)",
      list,
      inside ? fmt::format(", off by {:.3g} of the requested poles' distance to the unit "
                           "circle (at most {:g} allowed)",
                           error, kAccuracy)
             : std::string(", not all inside the unit circle")));
}

}  // namespace

void check_poles(const Poles& poles) {
  if (poles.size() != 4) {
    throw DesignError(
        fmt::format("--poles: the loop has four poles (iL, vc, the previous action "
                    "and the integrator), got {}",
                    poles.size()));
  }
  for (const std::complex<double> z : poles) {
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) {
      throw DesignError(fmt::format("--poles: {} is not a finite number", show(z)));
    }
    if (!(math::abs(z) < 1.0)) {
      throw DesignError(
          fmt::format("--poles: {} has magnitude {:.6g}; a stable loop needs every "
                      "pole strictly inside the unit circle",
                      show(z), math::abs(z)));
    }
  }
  // Real gains give a real characteristic polynomial: complex poles pair up.
  std::vector<bool> used(poles.size(), false);
  for (std::size_t i = 0; i < poles.size(); ++i) {
    if (poles[i].imag() == 0.0 || used[i]) continue;
    bool found = false;
    for (std::size_t k = 0; k < poles.size() && !found; ++k) {
      if (k != i && !used[k] && poles[k] == std::conj(poles[i])) {
        used[i] = used[k] = found = true;
      }
    }
    if (!found) {
      throw DesignError(fmt::format(
          "--poles: {} has no conjugate {} in the list; real gains place "
          "complex poles in pairs (write {:g}+-{:g}j for both)",
          show(poles[i]), show(std::conj(poles[i])), poles[i].real(), std::fabs(poles[i].imag())));
    }
  }
}

Poles parse_poles(std::string_view text) {
  Poles out;
  if (trim(text).empty())
    throw DesignError("--poles: empty list; give four poles, e.g. 0.5+-0.05j,-0.1+-0.06j");
  while (true) {
    const std::size_t comma = text.find(',');
    parse_entry(text.substr(0, comma), out);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  check_poles(out);
  return out;
}

Poles default_poles() {
  const Scenario sc = default_scenario();
  const LoopPoint op = loop_points(sc).front();
  return poles_of(closed_loop(period_plant(stage_at(sc, op, sc.L, sc.C)), block_gains()));
}

Poles target_poles(const Scenario& sc, const ContinuousTarget& target) {
  check_stage(sc);
  const double T = period_plant(stage_at(sc, loop_points(sc).front(), sc.L, sc.C)).period_s;
  const double nyquist = 0.5 / T;
  const double fb = target.bandwidth_hz;
  const double zeta = target.damping;
  if (!(std::isfinite(fb) && fb > 0.0 && fb < nyquist)) {
    throw DesignError(fmt::format(
        "--bandwidth {} Hz: the closed loop's bandwidth must be positive and below the "
        "Nyquist frequency of the loop, 1/(2T) = {:.6g} Hz (carrier period T = {:.6g} s)",
        fb, nyquist, T));
  }
  if (!(std::isfinite(zeta) && zeta > 0.0)) {
    throw DesignError(fmt::format(
        "--damping {}: the damping ratio must be a positive number (0.7 is a common choice, "
        "1 critically damped)",
        zeta));
  }
  const double z2 = zeta * zeta;
  const double ratio = std::sqrt(1.0 - 2.0 * z2 + std::sqrt(4.0 * z2 * z2 - 4.0 * z2 + 2.0));
  const double wn = 2.0 * std::numbers::pi * fb / ratio;
  std::vector<std::complex<double>> s;
  if (zeta < 1.0) {
    const double wd = wn * std::sqrt(1.0 - z2);
    s = {{-zeta * wn, wd}, {-zeta * wn, -wd}};
  } else {
    const double r = std::sqrt(z2 - 1.0);
    s = {{-wn * (zeta - r), 0.0}, {-wn * (zeta + r), 0.0}};
  }
  s.emplace_back(-4.0 * wn, 0.0);
  s.emplace_back(-5.0 * wn, 0.0);
  Poles z;
  for (const auto p : s) z.push_back(math::exp(p * T));
  // The pair's conjugates exactly, as check_poles compares them.
  if (zeta < 1.0) z[1] = std::conj(z[0]);
  // A target at the ends of the ranges maps to poles that double arithmetic
  // cannot hold: say which option took it there (the user gave no --poles).
  const auto unusable = [](std::complex<double> p) {
    return !std::isfinite(p.real()) || !std::isfinite(p.imag()) || !(math::abs(p) < 1.0);
  };
  if (std::any_of(z.begin(), z.end(),
                  [](auto p) { return !std::isfinite(p.real()) || !std::isfinite(p.imag()); })) {
    throw DesignError(fmt::format(
        "--damping {}: so large a damping ratio gives target poles that are not numbers in "
        "double arithmetic (with --bandwidth {} Hz); a ratio from 0.5 to 2 is usual",
        zeta, fb));
  }
  if (unusable(z[3])) {
    throw DesignError(fmt::format(
        "--bandwidth {} Hz: so low a bandwidth puts every target pole on the unit circle in "
        "double arithmetic (|z| = 1): the loop would not settle",
        fb));
  }
  if (std::any_of(z.begin(), z.end(), unusable)) {
    throw DesignError(fmt::format(
        "--damping {}: so {} a damping ratio puts the dominant target pole{} on the unit "
        "circle in double arithmetic (|z| = 1, with --bandwidth {} Hz): the loop would {}",
        zeta, zeta < 1.0 ? "small" : "large", zeta < 1.0 ? " pair" : "", fb,
        zeta < 1.0 ? "ring for ever" : "not settle"));
  }
  check_poles(z);
  return z;
}

Gains place_poles(const PeriodPlant& plant, const Poles& poles) {
  check_poles(poles);
  const Eigen::Matrix4d a = open_loop(plant);
  const Eigen::Vector4d b = control_input();
  // Controllability through uk: Wc = [b, A·b, A²·b, A³·b].
  Eigen::Matrix4d wc;
  wc.col(0) = b;
  for (int i = 1; i < 4; ++i) wc.col(i) = a * wc.col(i - 1);
  const Eigen::JacobiSVD<Eigen::Matrix4d> svd(wc);
  const double rcond = svd.singularValues()(3) / svd.singularValues()(0);
  if (!(rcond > 1e-12)) {
    throw DesignError(fmt::format(
        "the law cannot place the poles of this plant: the capacitor voltage, the inductor "
        "current and the integrator cannot all be steered through the control action (the "
        "reachability matrix has a reciprocal condition number of {:.3g}; no DC link, or a "
        "filter far outside the block's range)",
        rcond));
  }
  // α(A) = Π (A − p·I), formed in complex arithmetic; its imaginary part
  // vanishes because the poles pair up.
  Eigen::Matrix4cd alpha = Eigen::Matrix4cd::Identity();
  const Eigen::Matrix4cd ac = a.cast<std::complex<double>>();
  for (const std::complex<double> p : poles) {
    alpha = alpha * (ac - p * Eigen::Matrix4cd::Identity());
  }
  // Ackermann: k = e₄ᵀ·Wc⁻¹·α(A).
  const Eigen::RowVector4d e4(0.0, 0.0, 0.0, 1.0);
  const Eigen::RowVector4d last = wc.transpose().fullPivLu().solve(e4.transpose()).transpose();
  const Eigen::RowVector4d k = last * alpha.real();
  return gains_of_row(k);
}

Design design(const Scenario& sc, const Poles& poles) {
  check_stage(sc);
  Design d;
  d.requested = poles;
  d.design_point = loop_points(sc).front();
  const PeriodPlant plant = period_plant(stage_at(sc, d.design_point, sc.L, sc.C));
  const Gains g = place_poles(plant, poles);
  d.achieved = poles_of(closed_loop(plant, g));
  check_achieved(poles, d.achieved);
  d.analysis = analyse(sc, g);
  return d;
}

}  // namespace vsi::bench::analysis
