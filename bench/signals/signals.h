// The recorded signals of a bench run, in one table: every step k at
// t_k = k·dt records the plant state at the start of the step (what the
// block was given), the block's six outputs from its call at t_k, and the
// operating point of that step. The column enum, the names, the CSV
// columns, the finiteness watch and the report's channels all come from
// this table; adding a signal is a row here plus the code that computes it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "block/contract.h"

namespace vsi::bench {

// A block port's name and unit, from the block's contract, as two arguments of a row.
#define VSI_BENCH_IN(port) vsi::kInputPorts[vsi::port].name, vsi::kInputPorts[vsi::port].unit
#define VSI_BENCH_OUT(port) vsi::kOutputPorts[vsi::port].name, vsi::kOutputPorts[vsi::port].unit
#define VSI_BENCH_ROW(X, ...) X(__VA_ARGS__)  // expands the port's two arguments first

// X(column, name, unit, report label ("" = not plotted), in the CSV, must stay finite):
// t is k·dt from the step count; vref, vdc, vc and iL are what the block is given as
// in[1], in[3], in[4] and in[5]; io is the load current (0 when open); PWM1 .. ek are
// out[0] .. out[5].
// clang-format off
#define VSI_BENCH_SIGNALS(X)                                                   \
  VSI_BENCH_ROW(X, kT,    "t", "s",                "",          true,  false) \
  VSI_BENCH_ROW(X, kVref, VSI_BENCH_IN(kInVref),   "vref",      true,  true)  \
  VSI_BENCH_ROW(X, kVc,   VSI_BENCH_IN(kInVc),     "vc",        true,  true)  \
  VSI_BENCH_ROW(X, kIl,   VSI_BENCH_IN(kInIl),     "iL",        true,  true)  \
  VSI_BENCH_ROW(X, kIo,   "io", "A",               "io (load)", true,  true)  \
  VSI_BENCH_ROW(X, kPwm1, VSI_BENCH_OUT(kOutPwm1), "PWM1",      true,  true)  \
  VSI_BENCH_ROW(X, kPwm2, VSI_BENCH_OUT(kOutPwm2), "PWM2",      true,  true)  \
  VSI_BENCH_ROW(X, kUk,   VSI_BENCH_OUT(kOutUk),   "uk",        true,  true)  \
  VSI_BENCH_ROW(X, kRd,   VSI_BENCH_OUT(kOutRd),   "rd",        true,  true)  \
  VSI_BENCH_ROW(X, kVk,   VSI_BENCH_OUT(kOutVk),   "vk",        true,  true)  \
  VSI_BENCH_ROW(X, kEk,   VSI_BENCH_OUT(kOutEk),   "ek",        true,  true)  \
  VSI_BENCH_ROW(X, kVdc,  VSI_BENCH_IN(kInVdc),    "",          false, true)
// clang-format on

#define VSI_BENCH_SIGNAL_ENUM(column, name, unit, label, csv, finite) column,
enum Column : std::size_t { VSI_BENCH_SIGNALS(VSI_BENCH_SIGNAL_ENUM) kColumnCount };
#undef VSI_BENCH_SIGNAL_ENUM

struct SignalInfo {
  std::string_view name;          // CSV header, report key, messages
  std::string_view unit;          // "" for the gates
  std::string_view report_label;  // "" when the report does not plot it
  bool in_csv;                    // a column of the CSV
  bool must_be_finite;            // a NaN or infinity here fails the run
};

#define VSI_BENCH_SIGNAL_INFO(column, name, unit, label, csv, finite) \
  {name, unit, label, csv, finite},
inline constexpr std::array<SignalInfo, kColumnCount> kSignals = {
    {VSI_BENCH_SIGNALS(VSI_BENCH_SIGNAL_INFO)}};
#undef VSI_BENCH_SIGNAL_INFO

// The block's six outputs are columns kPwm1 .. kEk, in the order of out[].
inline constexpr Column kFirstOutput = kPwm1;
inline constexpr std::size_t kOutputCount = vsi::kOutputCount;
// Column of the block's output `port`.
constexpr Column output_column(vsi::OutputPort port) {
  return static_cast<Column>(kFirstOutput + static_cast<std::size_t>(port));
}
static_assert(output_column(vsi::kOutPwm1) == kPwm1 && output_column(vsi::kOutPwm2) == kPwm2 &&
                  output_column(vsi::kOutUk) == kUk && output_column(vsi::kOutRd) == kRd &&
                  output_column(vsi::kOutVk) == kVk && output_column(vsi::kOutEk) == kEk &&
                  kEk == kFirstOutput + kOutputCount - 1,
              "the block's outputs must be adjacent columns in the order of out[]");

// The columns that have `pred`, in table order.
template <std::size_t N, typename Pred>
constexpr std::array<Column, N> columns_where(Pred pred) {
  std::array<Column, N> out{};
  std::size_t n = 0;
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    if (pred(kSignals[c])) out[n++] = static_cast<Column>(c);
  }
  return out;
}

template <typename Pred>
constexpr std::size_t count_where(Pred pred) {
  std::size_t n = 0;
  for (const SignalInfo& s : kSignals) n += pred(s) ? 1u : 0u;
  return n;
}

inline constexpr auto kInCsv = [](const SignalInfo& s) { return s.in_csv; };
inline constexpr auto kWatched = [](const SignalInfo& s) { return s.must_be_finite; };
inline constexpr auto kPlotted = [](const SignalInfo& s) { return !s.report_label.empty(); };

// The CSV's columns, the finiteness watch's and the report's, in table order.
inline constexpr std::size_t kCsvColumnCount = count_where(kInCsv);
inline constexpr auto kCsvColumns = columns_where<kCsvColumnCount>(kInCsv);
inline constexpr auto kWatchedColumns = columns_where<count_where(kWatched)>(kWatched);
inline constexpr std::size_t kPlottedCount = count_where(kPlotted);
inline constexpr auto kPlottedColumns = columns_where<kPlottedCount>(kPlotted);

// One step's values, indexed by column.
struct Sample {
  double v[kColumnCount];

  double& operator[](Column c) { return v[c]; }
  double operator[](Column c) const { return v[c]; }
  // Where the block writes out[0..5].
  double* outputs() { return v + kFirstOutput; }
  const double* outputs() const { return v + kFirstOutput; }
};

}  // namespace vsi::bench
