// Computes the run's figures as the samples stream by, in memory bounded by
// one fundamental cycle: a ring buffer of the last cycle of vc and vref
// serves both the steady-window analysis and the cycle-to-cycle deviation
// after events.
//
//   windows: the last whole cycle before each event and before the end, with
//            the RMS and crest factor of the load current io over it
//   events:  peak |vc(t) − vc(t − T)| over two periods after each event,
//            and the time until it stays within 2 % of the amplitude; vc
//            here is averaged over one carrier period, so that switching
//            ripple (not synchronous with the fundamental) is not counted
//   peaks:   |iL|, |vc|; range of unk = uk·Vbase/Vdc
//   saturation: bridge held at ±Vdc for a whole carrier period
#pragma once

#include <cstdint>
#include <vector>

#include "bench/metrics/figures.h"
#include "bench/record/sink.h"
#include "bench/scenario/scenario.h"
#include "block/core.h"

namespace vsi::bench {

// Highest harmonic counted in thd_pct.
inline constexpr int kThdHarmonics = 50;
// Band within which the post-event deviation counts as recovered.
inline constexpr double kRecoveryBandPct = 2.0;
// The block's voltage base, for unk = uk·Vbase/Vdc.
using vsi::kVbase;

class MetricsSink : public Sink {
 public:
  explicit MetricsSink(const Scenario& sc);
  void begin(const RunInfo& info) override;
  void consume(const Chunk& chunk) override;
  void end() override;

  // Valid after end().
  const Figures& figures() const { return fig_; }

 private:
  struct EventTrack {
    std::uint64_t step;          // first step under the new operating point
    std::uint64_t peak_end;      // end of the two-period peak search
    std::uint64_t watch_end;     // end of the recovery watch (next event or end)
    double base;                 // reference amplitude before the event, V
    double peak = 0.0;           // largest deviation, V
    std::uint64_t last_out = 0;  // last step + 1 with deviation above the band
  };
  struct WindowEnd {
    std::uint64_t step;
    double amplitude;  // reference amplitude in force during the window
    double time;       // the event's time or the run's duration, as given
  };

  void close_window(const WindowEnd& w);

  Scenario sc_;
  std::uint64_t n_ = 0;       // steps in one fundamental cycle
  std::uint64_t steps_ = 0;   // steps in the run
  std::uint64_t period_ = 0;  // calls per carrier period
  // The last cycle of vc, vref, carrier-averaged vc and io, indexed by step % n_.
  std::vector<double> ring_vc_, ring_vref_, ring_dev_, ring_io_;
  // The last carrier period of vc, indexed by step % period_, for the
  // running average.
  std::vector<double> ring_avg_;
  double avg_sum_ = 0.0;
  std::vector<WindowEnd> windows_;
  std::size_t next_window_ = 0;
  std::vector<EventTrack> events_;
  std::size_t active_event_ = 0;

  double peak_il_ = 0.0, peak_vc_ = 0.0;
  double unk_min_ = 0.0, unk_max_ = 0.0;
  double prev_v_ = 0.0;
  std::uint64_t run_len_ = 0, run_start_ = 0;
  std::uint64_t saturated_steps_ = 0;
  bool saturated_ = false;
  std::uint64_t saturation_first_ = 0;

  Figures fig_;
};

}  // namespace vsi::bench
