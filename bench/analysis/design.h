// Gain design by pole placement: the four gains of the law that put the
// closed-loop poles of the loop model where the user asks.
#pragma once

#include <complex>
#include <optional>
#include <string_view>
#include <vector>

#include "bench/analysis/analysis.h"

namespace vsi::bench::analysis {

// A pole list that cannot be met, or a plant the law cannot place.
class DesignError : public AnalysisError {
 public:
  using AnalysisError::AnalysisError;
};

using Poles = std::vector<std::complex<double>>;

// Parses a pole list: four comma-separated entries, each a real number
// ("0.5"), a complex number ("0.5+0.2j", "0.5-0.2j") or a conjugate pair
// ("0.5+-0.2j" or "0.5±0.2j", two poles). Complex poles must come with
// their conjugates; every pole must lie strictly inside the unit circle.
// Throws DesignError naming the entry.
Poles parse_poles(std::string_view text);

// Checks a pole list as parse_poles does (four poles, finite, inside the
// unit circle, closed under conjugation); throws DesignError.
void check_poles(const Poles& poles);

// A continuous-time target for the closed loop: the bandwidth of vref → vc
// and the damping of its dominant pole pair.
struct ContinuousTarget {
  double bandwidth_hz = 0.0;
  double damping = 0.0;
};

// The four z-plane poles for a continuous-time target, on the carrier
// period T of the scenario's initial operating point:
//   ωn from the bandwidth of a second-order pair,
//       ωb = ωn·√(1 − 2ζ² + √(4ζ⁴ − 4ζ² + 2)),
//   the dominant pair s = −ζωn ± jωn√(1 − ζ²) (two real poles
//   −ωn(ζ ± √(ζ² − 1)) when ζ ≥ 1), two faster real poles s = −4ωn and
//   s = −5ωn, each mapped by z = e^{sT}.
// Throws DesignError for a bandwidth that is not positive or not below the
// Nyquist frequency 1/(2T), or a damping that is not positive.
Poles target_poles(const Scenario& sc, const ContinuousTarget& target);

// Where the block's own gains put the poles on the built-in default
// scenario (its initial load, an open circuit).
Poles default_poles();

// The gains that give the closed loop of `plant` the characteristic
// polynomial with these roots (Ackermann's formula on the open loop of
// loop_model.h). Throws DesignError when the plant is not controllable
// through uk.
Gains place_poles(const PeriodPlant& plant, const Poles& poles);

struct Design {
  std::optional<ContinuousTarget> target;  // when the poles came from one
  Poles requested;
  Poles achieved;             // the poles of the designed loop at the design point
  LoopPoint design_point;     // the scenario's initial load and DC link
  ScenarioAnalysis analysis;  // the designed gains over the whole scenario
};

// Designs gains for the scenario's power stage at its initial operating
// point and analyses them over all its operating points.
Design design(const Scenario& sc, const Poles& poles);

}  // namespace vsi::bench::analysis
