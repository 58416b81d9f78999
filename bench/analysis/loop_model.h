// The sampled closed loop of the block on the bench's power stage: one
// update per carrier period, from one sampling peak to the next. The
// equations are numbered as in the README's "Loop model" section, and each
// function below builds one of them.
//
//   (1) plant        ẋ = A·x + B·u,  x = [iL, vc]
//   (2) one period   x[n+1] = Φ·x[n] + Γ·ū[n],  Φ = e^{AT},  Γ = ∫₀ᵀ e^{Aτ} dτ·B
//   (3) modulator    ū[n] = m·Vbase·uk[n−1],  m = Ncont/(2H + 2)
//   (4) per unit     i = iL/Ibase,  v = vc/Vbase
//   (5) law          s[n] = s[n−1] + r[n] − v[n]
//                    uk[n] = K1·s[n] − K11·i[n] − K12·v[n] − K13·uk[n−1]
//   (6) closed loop  ξ[n+1] = Acl·ξ[n] + bcl·r[n],  ξ = [i, v, uk[n−1], s[n−1]]
//   (7) response     H(z) = cᵀ(zI − Acl)⁻¹bcl,  vc/vref at fr = H(e^{jωT})·e^{jω·dt}
#pragma once

#include <Eigen/Dense>
#include <complex>
#include <cstdint>
#include <vector>

#include "block/core.h"

namespace vsi::bench::analysis {

// The four gains of the control law (5).
struct Gains {
  double K11 = 0.0;  // on iL
  double K12 = 0.0;  // on vc
  double K13 = 0.0;  // on uk[n−1]
  double K1 = 0.0;   // on the integrator s
};

// The gains the block holds.
Gains block_gains();

// The power stage at one operating point, as the bench runs it.
struct Stage {
  double L = 0.0;       // H
  double rL = 0.0;      // Ω
  double C = 0.0;       // F
  double load_R = 0.0;  // Ω; infinity for an open circuit
  double vdc = 0.0;     // V; 0 means the bridge gives no voltage at all
  double dt = 0.0;      // s, one block call
  double fs = 0.0;      // Hz, the switching frequency given to the block
  // The block's per-unit bases (an FMU's [block] section may set others).
  double Vbase = load_values().Vbase;  // V
  double Ibase = load_values().Ibase;  // A
};

// (2)–(4): the plant over one carrier period in per-unit values.
struct PeriodPlant {
  Eigen::Matrix2d Phi;          // per-unit Φ
  Eigen::Vector2d Gamma;        // per-unit Γ·m·Vbase: the effect of uk[n−1] on ξ[n+1]
  int ncont = 0;                // steps per switching period, trunc((1/fs)/dt)
  std::uint64_t calls = 0;      // 2H + 2 block calls from peak to peak
  double period_s = 0.0;        // T = (2H + 2)·dt
  double modulator_gain = 0.0;  // m of (3); 0 when the bridge gives no voltage
};

// Builds (2)–(4) for one operating point.
PeriodPlant period_plant(const Stage& st);

// (6) without the law: the open loop of the four states, driven by uk[n],
// so that Acl = open_loop − control_input·feedback_row.
Eigen::Matrix4d open_loop(const PeriodPlant& p);
// The column through which uk[n] enters ξ[n+1] (it becomes uk[n−1]).
Eigen::Vector4d control_input();
// The law (5) as a state feedback uk[n] = −k·ξ[n] + K1·r[n]:
// k = [K11, K12 + K1, K13, −K1].
Eigen::RowVector4d feedback_row(const Gains& g);
// The gains whose feedback row is k (the inverse of feedback_row).
Gains gains_of_row(const Eigen::RowVector4d& k);

// (6): the closed-loop matrix and the column of the reference.
Eigen::Matrix4d closed_loop(const PeriodPlant& p, const Gains& g);
Eigen::Vector4d reference_input(const Gains& g);

// The eigenvalues of a closed-loop matrix, largest magnitude first (a
// conjugate pair with the positive imaginary part first).
std::vector<std::complex<double>> poles_of(const Eigen::Matrix4d& acl);

// What the model predicts at one operating point.
struct LoopFigures {
  std::vector<std::complex<double>> poles;  // largest magnitude first
  double spectral_radius = 0.0;
  bool stable = false;  // spectral radius below 1
  // Time for the slowest mode to decay to 2 %: T·ln(0.02)/ln(ρ); infinite
  // when the loop is not stable.
  double settling_s = 0.0;
  // Damping ratio ζ = −Re(s)/|s| and natural frequency |s|/2π of the
  // dominant pole, s = ln(z)/T (a real pole between 0 and 1 has ζ = 1).
  double damping = 0.0;
  double dominant_hz = 0.0;
  // (7) at the reference frequency: |vc|/|vref| and the phase of vc
  // against vref (negative when vc lags).
  double gain_at_fr = 0.0;
  double phase_at_fr_deg = 0.0;
};

// The spectral radius of the closed loop at one operating point: the
// quantity every stability search bisects on.
double spectral_radius(const Stage& st, const Gains& g);

// All figures of one operating point, for a reference at `fr` Hz.
LoopFigures loop_figures(const Stage& st, const Gains& g, double fr);

}  // namespace vsi::bench::analysis
