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

// X(column, name, unit, report label ("" = not plotted), in the CSV, must stay finite)
#define VSI_BENCH_SIGNALS(X)                                                         \
  X(kT, "t", "s", "", true, false)           /* time k·dt; from the step count */   \
  X(kVref, "vref", "V", "vref", true, true)  /* reference passed as in[1] */         \
  X(kVc, "vc", "V", "vc", true, true)        /* capacitor voltage passed as in[4] */ \
  X(kIl, "iL", "A", "iL", true, true)        /* inductor current passed as in[5] */  \
  X(kIo, "io", "A", "io (load)", true, true) /* load current (0 when open) */        \
  X(kPwm1, "PWM1", "", "PWM1", true, true)   /* out[0] */                            \
  X(kPwm2, "PWM2", "", "PWM2", true, true)   /* out[1] */                            \
  X(kUk, "uk", "pu", "uk", true, true)       /* out[2] */                            \
  X(kRd, "rd", "pu", "rd", true, true)       /* out[3] */                            \
  X(kVk, "vk", "pu", "vk", true, true)       /* out[4] */                            \
  X(kEk, "ek", "pu", "ek", true, true)       /* out[5] */                            \
  X(kVdc, "vdc", "V", "", false, true)       /* DC link passed as in[3] */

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
static_assert(kPwm2 == kFirstOutput + 1 && kUk == kFirstOutput + 2 && kRd == kFirstOutput + 3 &&
                  kVk == kFirstOutput + 4 && kEk == kFirstOutput + kOutputCount - 1,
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
