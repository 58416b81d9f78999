// The waveforms the page draws: each plotted signal of bench/signals as its minimum and maximum
// over a fixed number of columns of the run, so that the page's data does not grow with the run
// and a switching ripple stays visible as a band.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/record/sink.h"
#include "bench/scenario/scenario.h"
#include "bench/signals/signals.h"
#include "bench/text/json_text.h"

namespace vsi::studio {

class WaveColumns : public bench::Sink {
 public:
  explicit WaveColumns(std::size_t columns) : columns_(columns) {}

  void begin(const bench::RunInfo& info) override {
    steps_ = info.steps;
    dt_ = info.scenario != nullptr ? info.scenario->dt : 0.0;
    const std::size_t n = std::min<std::uint64_t>(columns_, std::max<std::uint64_t>(steps_, 1));
    columns_ = n;
    for (std::size_t s = 0; s < bench::kPlottedCount; ++s) {
      lo_[s].assign(n, std::numeric_limits<double>::infinity());
      hi_[s].assign(n, -std::numeric_limits<double>::infinity());
    }
  }

  // The chunk in stretches of one column each: the column is found once per stretch, and each
  // signal's samples are taken in step order as before.
  void consume(const bench::Chunk& c) override {
    for (std::size_t i = 0; i < c.size;) {
      const std::size_t col = column_of(c.first_step + i);
      const std::uint64_t next =
          col + 1 < columns_ ? first_step_of(col + 1) : c.first_step + c.size;
      const std::size_t end =
          static_cast<std::size_t>(std::min<std::uint64_t>(c.size, next - c.first_step));
      for (std::size_t s = 0; s < bench::kPlottedCount; ++s) {
        const double* x = c[bench::kPlottedColumns[s]];
        double& lo = lo_[s][col];
        double& hi = hi_[s][col];
        for (std::size_t j = i; j < end; ++j) {
          lo = std::min(lo, x[j]);
          hi = std::max(hi, x[j]);
        }
      }
      i = end;
    }
  }

  // {"t": column start times, "signals": [{"name", "unit", "min", "max"}]}.
  nlohmann::json json() const {
    nlohmann::json t = nlohmann::json::array();
    for (std::size_t col = 0; col < columns_; ++col) {
      t.push_back(static_cast<double>(first_step_of(col)) * dt_);
    }
    nlohmann::json signals = nlohmann::json::array();
    for (std::size_t s = 0; s < bench::kPlottedCount; ++s) {
      const bench::SignalInfo& info = bench::kSignals[bench::kPlottedColumns[s]];
      nlohmann::json lo = nlohmann::json::array(), hi = nlohmann::json::array();
      for (std::size_t col = 0; col < columns_; ++col) {
        lo.push_back(bench::json_number(lo_[s][col]));
        hi.push_back(bench::json_number(hi_[s][col]));
      }
      signals.push_back({{"name", std::string(info.name)},
                         {"label", std::string(info.report_label)},
                         {"unit", std::string(info.unit)},
                         {"min", lo},
                         {"max", hi}});
    }
    return {{"t", t}, {"signals", signals}};
  }

 private:
  std::size_t column_of(std::uint64_t step) const {
    return static_cast<std::size_t>(step * columns_ / std::max<std::uint64_t>(steps_, 1));
  }
  std::uint64_t first_step_of(std::size_t col) const {
    return (static_cast<std::uint64_t>(col) * steps_ + columns_ - 1) / columns_;
  }

  std::size_t columns_;
  std::uint64_t steps_ = 0;
  double dt_ = 0.0;
  std::vector<double> lo_[bench::kPlottedCount];
  std::vector<double> hi_[bench::kPlottedCount];
};

}  // namespace vsi::studio
