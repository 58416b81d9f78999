// What the loop model predicts for the plots of a run's report: the
// closed-loop frequency response vref → vc and the output impedance at each
// operating point, and the deviation of vc after each event.
//
//   (8) output impedance  the load current enters the plant as a current
//       drawn from the capacitor, held over the carrier period:
//       x[n+1] = Φ·x[n] + Γ·ū[n] + Γo·io[n],  Γo = A⁻¹(Φ − I)·[0, −1/C]ᵀ,
//       Zo(z) = −vc/io = −Vbase·e₂ᵀ(zI − Acl)⁻¹·bo, bo = [P·Γo, 0, 0]
//   (9) event deviation  the loop in the periodic steady state of the
//       operating point before the event, ξ[n] = Im(X·e^{jωnT}) with
//       X = (e^{jωT}I − Acl)⁻¹·bcl·(A/Vbase)·e^{jω(t0+dt)}, then stepped with
//       the closed loop after it; d(t) = vc(t) − vc(t − 1/fr), as the bench
//       measures the deviation of an event.
#pragma once

#include <string>
#include <vector>

#include "bench/analysis/analysis.h"

namespace vsi::bench::analysis {

// The responses of one operating point, sampled at `hz` (log spaced up to
// the Nyquist frequency of the carrier-rate loop, 1/(2T)).
struct PointResponse {
  LoopPoint point;
  double nyquist_hz = 0.0;
  std::vector<double> hz;
  std::vector<double> gain;       // |vc/vref|
  std::vector<double> phase_deg;  // of vc against vref, unwrapped
  std::vector<double> zo_ohm;     // |Zo|
  std::vector<double> zo_phase_deg;
};

// The model's deviation after one event: d at each carrier period from the
// event on, over two fundamental periods, in % of the reference amplitude in
// force before the event (the bench's peak deviation).
struct EventResponse {
  double time = 0.0;
  std::string label;
  double reference_amplitude_v = 0.0;  // in force before the event
  std::vector<double> t_s;             // time since the event
  std::vector<double> deviation_pct;
  double peak_deviation_pct = 0.0;
};

// The frequency responses of every operating point of the scenario, with
// `points` frequencies each from fr/20 to the Nyquist frequency.
std::vector<PointResponse> point_responses(const Scenario& sc, const Gains& g,
                                           std::size_t points = 240);

// The model's deviation after each event of the scenario, in event order.
std::vector<EventResponse> event_responses(const Scenario& sc, const Gains& g);

}  // namespace vsi::bench::analysis
