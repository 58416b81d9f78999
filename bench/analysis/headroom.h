// The control action the loop model predicts a run to demand, against the
// bridge's limit |unk| = 1 (unk = uk·Vbase/Vdc). The model is linear and
// the bridge is not: past |unk| = 1 the bridge gives no more, and the block,
// which has no anti-windup, winds its integrator up without end, so a loop
// the model calls stable stops regulating. At each operating point the
// prediction takes the larger of
//
//   steady  the peak of uk in the periodic steady state at fr, at the
//           largest reference amplitude in force at the point: |U| with
//           U = −k·X + K1·R, X = (e^{jωT}I − Acl)⁻¹·bcl·R (R the reference
//           phasor in per unit, k the feedback row of (5));
//   events  the peak of uk after each event that enters or happens at the
//           point, stepped with the closed loop from the steady state of the
//           point before it, as the event deviation (9), over two
//           fundamental cycles or four times the slowest mode's settling,
//           whichever is longer.
//
// To that linear peak it adds the modulator's resolution: the bridge's
// period average moves in steps of one call of the 2H + 2, 1/Ncont of unk,
// so the average the block asks for is missed by up to half a step, and an
// error that alternates at the loop's most resonant frequency reaches uk
// through the loop's peak gain from a disturbance of the bridge to uk,
//
//   resolution = max_θ |k·(e^{jθ}I − Acl)⁻¹·bd| / (2·Ncont),  bd = [Γp, 0, 0],
//
// small where the loop is well damped and large near the boundary where a
// mode at half the sampling rate turns unstable (docs/loop.md says how
// this matches the bench). The soft start's ramp is left out.
#pragma once

#include <vector>

#include "bench/analysis/loop_model.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench::analysis {

// The predicted peak |unk| of one operating point and when it comes.
// Each is NaN when there is nothing to predict: the loop there is unstable (no steady
// state), or the DC link is 0 V.
struct PointHeadroom {
  double from_s = 0.0;          // s: the start of the point
  double linear_unk = 0.0;      // the linear peak: steady state or an event's transient
  double resolution_unk = 0.0;  // the modulator's resolution term
  double peak_unk = 0.0;        // their sum, the predicted peak |unk|
  double at_s = 0.0;            // s: when the linear peak comes (the point's start if steady)
  bool after_event = false;     // the linear peak is in an event's transient
};

// A predicted peak |unk| at or above this is saturating: the loop does not regulate.
inline constexpr double kSaturatingUnk = 1.0;

// The prediction at every point of loop_points(sc), in that order, with filter L, C.
std::vector<PointHeadroom> predicted_headroom(const Scenario& sc, const Gains& g, double L,
                                              double C);

// The worst peak over the points (NaN skipped; 0 when none has one).
double worst_peak_unk(const std::vector<PointHeadroom>& points);

}  // namespace vsi::bench::analysis
