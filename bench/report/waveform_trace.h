// Records a run for the report page while it runs, in memory that does not
// grow with the run length: a min/max overview with a fixed number of
// columns, and every step only inside a few chosen stretches (around the
// events and over the steady windows), up to a budget.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "bench/report/report.h"
#include "bench/signals/signals.h"

namespace vsi::bench::report {

// The recorded channels, in this order; the page's plots use these keys:
// the signals that bench/signals marks as plotted, in its order, and after
// vc the tracking error "verr" = vc − vref, recorded step by step so that
// its envelope is exact.
inline constexpr std::size_t kChannelCount = bench::kPlottedCount + 1;
const std::array<Channel, kChannelCount>& channels();

// A stretch of the run to keep at full resolution.
struct TimeRange {
  double start = 0.0;
  double end = 0.0;
  std::string label;
};

struct WaveformPlan {
  double dt = 0.0;             // step length [s]
  std::size_t steps = 0;       // steps 0 .. steps−1 will be recorded
  std::size_t columns = 2000;  // overview columns over the whole run
  // Stretches to keep at full resolution, most wanted first. They are
  // clipped to the run, merged where they overlap, and cut (the later ones
  // first) so that they hold at most `full_res_budget` steps together.
  std::vector<TimeRange> full_res;
  std::size_t full_res_budget = 160000;  // about 15 MB of page
};

// The stretches the report keeps at full resolution for a run, most wanted
// first: the last steady window (the state the run ends in), then in time
// order the other steady windows and the start of each event's transient,
// from `before` ahead of the event to `after` past it. A run with more
// events than the budget holds thus keeps its first events whole.
std::vector<TimeRange> full_res_ranges(const std::vector<Marker>& events,
                                       const std::vector<ShadedWindow>& steady, double before,
                                       double after);

class WaveformTrace {
 public:
  // Throws ReportError on a plan with no steps, no columns or a bad dt.
  explicit WaveformTrace(WaveformPlan plan);

  // The next `n` steps, one array per signal, indexed by bench::Column
  // (the first step recorded is step 0; signals the report does not plot
  // may be null). Steps past the planned count are ignored. Works a channel
  // at a time, so the per-step cost stays a few compares.
  using Columns = std::array<const double*, bench::kColumnCount>;
  void record(const Columns& cols, std::size_t n);

  // The next step.
  void record(const bench::Sample& s) {
    Columns cols;
    for (std::size_t c = 0; c < bench::kColumnCount; ++c) cols[c] = &s.v[c];
    record(cols, 1);
  }

  // Steps recorded so far.
  std::size_t steps() const { return k_; }

  // Moves the recording into `data` (channels, dt, duration, overview and
  // full-resolution windows). The trace is empty afterwards.
  void finish(ReportData& data);

 private:
  void close_column();
  void reset_column();

  WaveformPlan plan_;
  std::size_t k_ = 0;
  std::size_t in_column_ = 0;
  std::array<double, kChannelCount> lo_{}, hi_{};
  std::array<std::size_t, kChannelCount> lo_at_{}, hi_at_{};
  Overview overview_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // [first, end) steps of each window
  std::vector<FullResWindow> windows_;
  std::size_t next_window_ = 0;
  std::vector<double> verr_;  // vc − vref of the block being recorded
};

}  // namespace vsi::bench::report
