// The table of figures: for each figure of a run its key, where it is kept,
// its unit and label, the sign of a limit on it, and what it means. The
// figures process's wire format, the JSON, the table on stdout, the sweep's
// columns and statistics, the limit keys, the verdict and the labels of the
// report and sweep pages are all made from these rows, so that adding a
// figure is one row here and the code that measures it.
//
// Each scope has its own table (a steady window's, an event's, the run's),
// because each keeps its figures in its own record. The records' fields are
// counted below: a field added to a record and not to the table (or to the
// fields it knows are not figures) is a build error.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "bench/figures/figures.h"

namespace vsi::bench {

// Where a figure belongs: one value per steady window ("w0.thd_pct"), per
// event ("e0.recovery_s") or for the whole run ("peak_il_a").
enum class FigureScope { kWindow, kEvent, kRun };

// The sign of an acceptance limit on a figure:
//   kMax:  passes when measured <= limit,    margin = limit − measured
//   kMin:  passes when measured >= limit,    margin = measured − limit
//   kBand: passes when |measured| <= limit,  margin = limit − |measured|
//   kEnvelope: an event's deviation stays under the limit's curve (a limit key of its own,
//              bench/scenario/limits.h, checked on the deviation rather than on one figure)
//   kNone: the figure takes no limit.
enum class FigureLimit { kNone, kMax, kMin, kBand, kEnvelope };

// "max", "min", "band", "envelope" or "" for kNone.
constexpr std::string_view limit_sign_name(FigureLimit s) {
  switch (s) {
    case FigureLimit::kMax:
      return "max";
    case FigureLimit::kMin:
      return "min";
    case FigureLimit::kBand:
      return "band";
    case FigureLimit::kEnvelope:
      return "envelope";
    case FigureLimit::kNone:
      break;
  }
  return "";
}

// A figure as measured: a value, or none with the reason ("not settled").
struct Measured {
  std::optional<double> value;
  std::string_view note;
};

// A figure kept as a member of `Record`: a double (NaN when not measured) or
// an optional one (empty when the figure does not apply, e.g. a deviation that
// did not settle).
template <class Record>
struct FigureMember {
  double Record::*number = nullptr;
  std::optional<double> Record::*maybe = nullptr;
  std::string_view empty_note{};  // why an optional one is empty: "not settled"

  constexpr FigureMember(double Record::*m) : number(m) {}  // NOLINT: a table entry
  constexpr FigureMember(std::optional<double> Record::*m, std::string_view why)
      : maybe(m), empty_note(why) {}

  bool optional() const { return maybe != nullptr; }
  // The value, NaN when it is empty.
  double value(const Record& r) const {
    if (number != nullptr) return r.*number;
    return (r.*maybe).value_or(std::nan(""));
  }
  std::optional<double> value_or_empty(const Record& r) const {
    if (number != nullptr) return r.*number;
    return r.*maybe;
  }
  Measured measured(const Record& r) const {
    if (maybe != nullptr && !(r.*maybe)) return {std::nullopt, empty_note};
    const double v = value(r);
    if (std::isnan(v)) return {std::nullopt, "not measured"};
    return {v, {}};
  }
};

// How a figure shows in the table on stdout: its heading, the width of its
// column, its decimals and whether it carries a sign; a column of 0 width is
// not shown there.
struct TableColumn {
  std::string_view heading;
  int width = 0;
  int digits = 3;
  bool sign = false;
  int position = 0;        // left to right among its scope's columns
  std::string_view empty;  // shown for an empty optional: "-", "not settled"
};

// One figure of a steady window or of an event.
template <class Record>
struct ItemFigure {
  std::string_view key;  // "thd_pct": its JSON key, sweep column and limit key
  FigureMember<Record> member;
  std::string_view unit;   // "%", "V", "s", "" (none)
  std::string_view label;  // for the pages: "THD [%]"
  FigureLimit limit;
  TableColumn column;
  std::string_view description;
};

using WindowFigure = ItemFigure<WindowFigures>;
using EventFigure = ItemFigure<EventFigures>;

// One figure a row, as a table is read.
// clang-format off
inline constexpr auto kWindowFigureTable = std::to_array<WindowFigure>({
    {"amplitude_v", {&WindowFigures::amplitude_v}, "V", "amplitude [V]", FigureLimit::kNone,
     {"ampl[V]", 10, 3, false, 0, "—"},
     "fundamental amplitude of vc over the window's cycle"},
    {"phase_deg", {&WindowFigures::phase_deg}, "°", "phase [°]", FigureLimit::kBand,
     {"phase[°]", 9, 3, false, 2, "—"},
     "phase of vc's fundamental against vref's (below 0: vc lags)"},
    {"amplitude_error_pct", {&WindowFigures::amplitude_error_pct}, "%", "amplitude error [%]",
     FigureLimit::kBand, {"error[%]", 9, 3, true, 1, "—"},
     "fundamental amplitude of vc against the reference amplitude"},
    {"thd_pct", {&WindowFigures::thd_pct}, "%", "THD [%]", FigureLimit::kMax,
     {"THD[%]", 7, 3, false, 3, "—"},
     "harmonics 2 to 50 of vc over its fundamental"},
    {"distortion_pct", {&WindowFigures::distortion_pct}, "%", "distortion [%]",
     FigureLimit::kMax, {"distort[%]", 11, 3, false, 4, "—"},
     "RMS of everything in vc but the fundamental over the fundamental's RMS"},
    {"rms_error_v", {&WindowFigures::rms_error_v}, "V", "RMS of vc − vref [V]",
     FigureLimit::kMax, {"RMSerr[V]", 10, 3, false, 5, "—"},
     "RMS of vc − vref over the window"},
    {"io_rms_a", {&WindowFigures::io_rms_a}, "A", "load current io, RMS [A]", FigureLimit::kNone,
     {"io[Arms]", 8, 3, false, 6, "—"},
     "RMS of the load current io"},
    {"io_crest_factor", {&WindowFigures::io_crest_factor, "no load current"}, "",
     "crest factor of io", FigureLimit::kNone, {"crest", 6, 3, false, 7, "-"},
     "peak |io| over its RMS (1.41 for a sine); none when no current flows"},
});
// clang-format on

// One figure a row, as a table is read.
// clang-format off
inline constexpr auto kEventFigureTable = std::to_array<EventFigure>({
    {"peak_deviation_pct", {&EventFigures::peak_deviation_pct}, "%", "peak deviation [%]",
     FigureLimit::kMax, {"peak dev[%]", 14, 3, false, 0, "—"},
     "largest |vc(t) − vc(t − T)| over two periods after the event, in % of the reference "
     "amplitude"},
    {"recovery_s", {&EventFigures::recovery_s, "not settled"}, "s", "recovery [s]",
     FigureLimit::kMax, {"recovery[s]", 13, 6, false, 1, "not settled"},
     "time until that deviation stays within 2 %; none when it does not settle"},
    {"settling_s", {&EventFigures::settling_s, "not settled"}, "s", "settling [s]",
     FigureLimit::kMax, {"settling[s]", 13, 6, false, 2, "not settled"},
     "time until the cycle RMS of vc's deviation from its steady cycle stays within the "
     "settling band; none when it does not settle"},
});
// clang-format on

// A figure of the whole run: a member of Figures, or made from others
// (`measure`). `total`: one of the sweep's run columns and the wire's run
// numbers.
struct RunFigure {
  std::string_view key;        // "peak_il_a": its JSON key and sweep column
  std::string_view limit_key;  // the limit's key when it has one: "unk_range"
  double Figures::*member = nullptr;
  Measured (*measure)(const Figures&) = nullptr;
  std::string_view unit;
  std::string_view label;
  FigureLimit limit;
  bool column;  // a column of the sweep's CSV and JSON
  // Where the figures JSON has it ("unk.min"); "" when it is not there on its own.
  std::string_view json;
  // Its line in the table on stdout ("peak |iL|"); "" when it has none of its own.
  std::string_view heading;
  std::string_view description;

  Measured measured(const Figures& f) const {
    if (measure != nullptr) return measure(f);
    const double v = f.*member;
    if (std::isnan(v)) return {std::nullopt, "not measured"};
    return {v, {}};
  }
  double value(const Figures& f) const {
    const Measured m = measured(f);
    return m.value.value_or(std::nan(""));
  }
};

namespace figure_measures {

inline Measured unk_peak(const Figures& f) {
  const double v = std::fmax(std::fabs(f.unk_min), std::fabs(f.unk_max));
  if (std::isnan(v)) return {std::nullopt, "not measured"};
  return {v, {}};
}

// Saturation seen before a failure stands; none seen is no evidence then.
inline Measured saturated_s(const Figures& f) {
  if (f.saturated) return {f.saturated_s, {}};
  if (f.failed) return {std::nullopt, "not measured"};
  return {0.0, {}};
}

inline Measured spectral_radius(const Figures& f) {
  if (!f.loop) return {std::nullopt, "no loop prediction"};
  if (std::isnan(f.loop->spectral_radius)) return {std::nullopt, "not measured"};
  return {f.loop->spectral_radius, {}};
}

inline Measured peak_unk(const Figures& f) {
  if (!f.loop || std::isnan(f.loop->peak_unk)) return {std::nullopt, "no loop prediction"};
  return {f.loop->peak_unk, {}};
}

}  // namespace figure_measures

// One figure a row, as a table is read.
// clang-format off
inline constexpr auto kRunFigureTable = std::to_array<RunFigure>({
    {"peak_il_a", "peak_il_a", &Figures::peak_il_a, nullptr, "A", "peak |iL| [A]",
     FigureLimit::kMax, true, "peak_il_a", "peak |iL|", "largest |iL| over the run"},
    {"peak_vc_v", "peak_vc_v", &Figures::peak_vc_v, nullptr, "V", "peak |vc| [V]",
     FigureLimit::kMax, true, "peak_vc_v", "peak |vc|", "largest |vc| over the run"},
    {"unk_min", "", &Figures::unk_min, nullptr, "", "unk min", FigureLimit::kNone, true, "unk.min", "",
     "smallest modulation index uk·Vbase/Vdc"},
    {"unk_max", "", &Figures::unk_max, nullptr, "", "unk max", FigureLimit::kNone, true, "unk.max", "",
     "largest modulation index uk·Vbase/Vdc"},
    {"unk_peak", "unk_range", nullptr, &figure_measures::unk_peak, "", "largest |unk|",
     FigureLimit::kBand, false, "", "", "largest |modulation index|"},
    {"saturation_first_s", "", &Figures::saturation_first_s, nullptr, "s",
     "first saturation [s]", FigureLimit::kNone, false, "", "",
     "start of the first stretch with the bridge held at ±Vdc for a whole carrier period"},
    {"saturated_s", "not_saturated", &Figures::saturated_s, &figure_measures::saturated_s, "s",
     "time saturated [s]", FigureLimit::kMax, false, "saturated_s", "",
     "time the bridge was held at ±Vdc for whole carrier periods, in all"},
    {"loop.spectral_radius", "spectral_radius", nullptr, &figure_measures::spectral_radius, "",
     "predicted spectral radius (loop model; below 1: stable)", FigureLimit::kMax, true, "", "",
     "the loop model's worst spectral radius over the scenario's operating points"},
    {"loop.peak_unk", "", nullptr, &figure_measures::peak_unk, "",
     "predicted peak |unk| (loop model; 1 or more: saturating)", FigureLimit::kNone, true, "", "",
     "the loop model's predicted peak |unk| over the scenario's operating points"},
});
// clang-format on

// The run figures kept as members of Figures (the others are made from them).
inline constexpr bool kept(const RunFigure& r) {
  return r.member != nullptr;
}

// The fields of each record that are not rows of its table.
inline constexpr std::size_t kWindowFieldsBesideTable = 3;  // start, end, harmonics_v
inline constexpr std::size_t kEventFieldsBesideTable = 4;   // time, kind, value, envelope

namespace figure_table_check {

// A record's fields counted by a structured binding: adding one breaks the
// binding, and the binding's comment says where the new field goes.
inline void window_fields(const WindowFigures& w) {
  // start, end, the eight rows of kWindowFigureTable, harmonics_v.
  [[maybe_unused]] const auto& [s, e, a, p, err, thd, d, rms, io, crest, harmonics] = w;
}
inline void event_fields(const EventFigures& x) {
  // time, kind, value, the three rows of kEventFigureTable, envelope (the worst point of the
  // envelope limit's check, a record of its own).
  [[maybe_unused]] const auto& [t, k, v, dev, rec, set, envelope] = x;
}
// The run's own fields and the kept rows of kRunFigureTable.
inline void run_fields(const Figures& f) {
  [[maybe_unused]] const auto& [run, loop, windows, events, il, vc, umin, umax, saturated, first,
                                sat_s, limits, warnings, failed, from, signals, failure] = f;
}

}  // namespace figure_table_check

static_assert(kWindowFigureTable.size() + kWindowFieldsBesideTable == 11,
              "a steady window's figure is missing from kWindowFigureTable");
static_assert(kEventFigureTable.size() + kEventFieldsBesideTable == 7,
              "an event's figure is missing from kEventFigureTable");
inline constexpr std::size_t kKeptRunFigures = [] {
  std::size_t n = 0;
  for (const RunFigure& r : kRunFigureTable) n += kept(r) ? 1u : 0u;
  return n;
}();
// Of the run's 17 fields, 11 are not figures: run, loop, windows, events,
// saturated, limits, warnings, failed, non_finite_from_s, non_finite_signals,
// failure.
static_assert(kKeptRunFigures + 11 == 17, "a run figure is missing from kRunFigureTable");

// The number of run figures that are sweep columns.
inline constexpr std::size_t kRunColumns = [] {
  std::size_t n = 0;
  for (const RunFigure& r : kRunFigureTable) n += r.column ? 1u : 0u;
  return n;
}();

}  // namespace vsi::bench
