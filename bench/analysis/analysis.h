// The loop analysis of a whole scenario: the model of loop_model.h at each
// of the scenario's operating points, and the ranges of L and C over which
// the loop stays stable at all of them together.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/analysis/headroom.h"
#include "bench/analysis/loop_model.h"
#include "bench/errors/errors.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench::analysis {

// A value the model cannot work with (a non-finite or non-positive L or C,
// a pole list that cannot be met): bad input.
class AnalysisError : public BadInput {
 public:
  using BadInput::BadInput;
};

// One operating point of a scenario: the load and the DC link in force from
// `from_s` on (the start, or a load_R or vdc event).
struct LoopPoint {
  double from_s = 0.0;
  double load_R = 0.0;  // kOpenCircuit for an open circuit
  double vdc = 0.0;
  std::string label;  // "t = 0 s: open, 400 V", for messages and tables
};

// The start and every point a load_R or vdc event sets, in time order.
std::vector<LoopPoint> loop_points(const Scenario& sc);

// The power stage of the scenario at one point, with L and C as given, as
// the block sees it (with the per-unit bases of the scenario's [block]
// section, if it sets any).
Stage stage_at(const Scenario& sc, const LoopPoint& op, double L, double C);

// The gains a run of the scenario uses: the block's, with those the
// scenario's [block] section sets (an FMU's parameters) in their place.
Gains scenario_gains(const Scenario& sc);

// Whether the scenario's [block] section sets any of K11, K12, K13, K1.
bool sets_gains(const Scenario& sc);

// The largest spectral radius over all points, at filter L, C.
double worst_spectral_radius(const Scenario& sc, const std::vector<LoopPoint>& ops, const Gains& g,
                             double L, double C);

// The stable range of one filter value (L or C), the other held at the
// scenario's value, searched over 0.05× to 20× the scenario's value: the
// values at which every point is stable and keeps the scenario's headroom,
// its predicted peak |unk| at most 1 − `[metrics] headroom`.
struct StableRange {
  bool found = false;          // some value in the span is stable
  std::optional<double> low;   // empty: stable down to the end of the span
  std::optional<double> high;  // empty: stable up to the end of the span
  double own = 0.0;            // the scenario's value
  bool own_inside = false;     // the scenario's value is stable
  // How far the scenario's value may fall, (1 − low/own)·100, and rise,
  // (high/own − 1)·100, before the loop turns unstable, in %; negative when
  // the value lies outside the range.
  std::optional<double> margin_down_pct;
  std::optional<double> margin_up_pct;
};

enum class FilterValue { kL, kC };

inline constexpr double kRangeSpanLow = 0.05;
inline constexpr double kRangeSpanHigh = 20.0;

// The stable interval that holds the scenario's value or, when that is not
// stable, the nearest one: a scan of the span on a log grid, then each
// boundary bisected on the spectral radius to a relative 1e-9.
StableRange stable_range(const Scenario& sc, const Gains& g, FilterValue which);

struct PointAnalysis {
  LoopPoint point;
  double period_s = 0.0;
  LoopFigures loop;
  PointHeadroom headroom;  // the predicted peak |unk| (headroom.h)
  // The predicted peak |unk| reaches 1: the bridge saturates and the loop, stable or not,
  // does not regulate.
  bool saturating = false;
};

struct ScenarioAnalysis {
  Gains gains;
  std::vector<PointAnalysis> points;
  double spectral_radius = 0.0;  // worst over the points
  bool stable = false;           // every point stable
  double peak_unk = 0.0;         // the worst predicted peak |unk| over the points
  bool saturating = false;       // some point saturates
  double headroom = 0.0;         // the margin below |unk| = 1 the ranges keep ([metrics])
  // Every point stable and none saturating: the loop regulates.
  bool regulating() const { return stable && !saturating; }
  StableRange L_range;
  StableRange C_range;
};

// Checks the filter values the model needs (positive, finite L and C,
// non-negative rL); throws AnalysisError naming the value.
void check_stage(const Scenario& sc);

// The figures of every point; the ranges too unless `ranges` is false (the
// prediction made before every run needs only the points).
ScenarioAnalysis analyse(const Scenario& sc, const Gains& g, bool ranges = true);

// The worst spectral radius on a grid of L × C, for the report's map.
struct RadiusMap {
  std::vector<double> L;       // H, log spaced
  std::vector<double> C;       // F, log spaced
  std::vector<double> radius;  // [iC·L.size() + iL]
};
RadiusMap radius_map(const Scenario& sc, const Gains& g, std::size_t nL, std::size_t nC);

}  // namespace vsi::bench::analysis
