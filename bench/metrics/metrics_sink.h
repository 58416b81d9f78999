// Computes the run's figures as the samples stream by, in memory bounded by
// one fundamental cycle. The reductions (peaks, the range of unk, and for the
// watches beside it the finiteness and gate tests) are one pass over the
// chunk's columns (chunk_scan.h); the figures with state across steps are
// each a pass of their own:
//
//   windows:    the steady windows of steady_windows.h, from a ring of the
//               last cycle of vc, vref and io (window_figures.h)
//   events:     the carrier-averaged deviation of vc from one cycle earlier
//               after each event (event_deviation.h)
//   peaks:      |iL|, |vc|; range of unk = uk·Vbase/Vdc, with the Vbase of
//               the instance that ran (block_record of the scenario)
//   saturation: the bridge held at ±Vdc for a whole carrier period
//               (saturation.h)
#pragma once

#include <cstdint>
#include <vector>

#include "bench/figures/figures.h"
#include "bench/metrics/chunk_scan.h"
#include "bench/metrics/cycle_ring.h"
#include "bench/metrics/envelope_watch.h"
#include "bench/metrics/event_deviation.h"
#include "bench/metrics/saturation.h"
#include "bench/metrics/steady_windows.h"
#include "bench/metrics/window_figures.h"
#include "bench/record/sink.h"
#include "bench/scenario/scenario.h"
#include "block/core.h"

namespace vsi::bench {

// Band within which the post-event deviation counts as recovered.
inline constexpr double kRecoveryBandPct = 2.0;

class MetricsSink : public Sink {
 public:
  explicit MetricsSink(const Scenario& sc);
  void begin(const RunInfo& info) override;
  void consume(const Chunk& chunk) override;
  void end() override;

  // Valid after end(). The figures of windows and events that end after step `valid` (the
  // first non-finite sample of a failed run) are NaN, and so are the run-wide peaks and range
  // unless `valid` is the whole run; warnings only for what was measured.
  Figures figures_until(std::uint64_t valid) const;
  Figures figures() const { return figures_until(steps_); }

  // The reductions of the chunk last consumed, and the run's extremes so far.
  const ChunkScan& last_scan() const { return scan_; }

 private:
  void windows(const Chunk& c);
  void close_window(const SteadyWindow& w);
  void event_figures();

  Scenario sc_;
  double vbase_;             // the instance's voltage base, for unk = uk·Vbase/Vdc
  std::uint64_t steps_ = 0;  // steps in the run
  SteadyWindows plan_;
  std::size_t next_window_ = 0;
  CycleRing<3> ring_;  // vc, vref, io
  std::vector<double> window_[3];
  EventDeviation deviation_;
  EnvelopeWatch envelope_;
  SaturationScan saturation_;
  ChunkScan scan_;
  std::vector<char> brief_;  // per event: above the settling band too briefly for the envelope
  Figures fig_;
};

}  // namespace vsi::bench
