// The deviation after events: how far vc, averaged over one carrier period
// (switching ripple does not repeat from one fundamental cycle to the next
// and is no deviation), moves from its value one cycle earlier:
//   a_k = (1/p)·Σ_{m<p} vc_{k−m}       (p = carrier period in calls; fewer at the start)
//   d_k = |a_k − a_{k−n}|               (n = steps per fundamental cycle)
// For each event at step s: the peak of d_k over the two cycles from s on,
// and the last step at which d_k exceeds the recovery band, up to the next
// event or the end. d_k counts from k = max(s, n) on.
//
// The settling envelope, the deviation with the ripple left out: the RMS of
// d over one cycle,
//   E_k = sqrt((1/n)·Σ_{k−n<i≤k} d_i²),
// compares the cycle ending at k with the one before it, so it is the
// envelope of the cycle starting at j = k − 2n + 1 against the cycle after
// it. For each event: the last k (from s + 2n − 1 on, where both cycles lie
// after the event, up to the next event or the end) at which E_k exceeds
// the settling band; and the last k of the first cycle after the event at
// which d_k itself exceeds it (a short deviation that the cycle's RMS
// spreads below the band still exceeded it). Its RMS over a whole cycle leaves out where in the
// cycle the carrier's ripple falls, which moves d from cycle to cycle.
//
// Memory is one cycle of a_k and of d², and one period of vc; steps long
// before the first event are not looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vsi::bench {

struct EventWatch {
  std::uint64_t step;          // first step under the new operating point
  std::uint64_t peak_end;      // end of the peak search (two cycles on, or the next event)
  std::uint64_t watch_end;     // end of the recovery watch (the next event or the end)
  double base;                 // reference amplitude before the event, V
  double band;                 // recovery band, V
  double settling_band;        // settling band of the envelope E_k, V
  double peak = 0.0;           // largest deviation, V
  std::uint64_t last_out = 0;  // last step + 1 with a deviation above the band (0: none)
  // Last step + 1 from step + 2n − 1 on with E_k above the settling band (0: none).
  std::uint64_t last_unsettled = 0;
  // Last step + 1 of the first cycle after the event with d_k above the settling band (0:
  // none): the deviation before the envelope is measured.
  std::uint64_t last_early_out = 0;
};

class EventDeviation {
 public:
  void reset(std::vector<EventWatch> events, std::uint64_t n, std::uint64_t period);
  // Steps first .. first + len − 1 of vc.
  void consume(const double* vc, std::size_t len, std::uint64_t first);
  const std::vector<EventWatch>& events() const { return events_; }
  // The deviation d_k of the last chunk consumed, or nullptr when no event watched it.
  const double* chunk_deviation() const { return computed_ ? dev_.data() : nullptr; }

 private:
  void carrier_average(const double* vc, std::size_t len, std::uint64_t first);
  void deviation_and_envelope(std::size_t len, std::uint64_t first);
  void track(std::size_t len, std::uint64_t first);

  std::vector<EventWatch> events_;
  std::size_t watched_ = 0;  // events before this one are finished
  bool computed_ = false;    // dev_ holds the last chunk's d_k
  std::uint64_t n_ = 1, period_ = 1;
  std::vector<double> last_period_;  // vc by step % period
  double sum_ = 0.0;                 // running sum of last_period_
  double next_sum_ = 0.0;            // the period being written, summed in slot order
  bool whole_period_ = false;        // it began at slot 0 while watched
  std::vector<double> last_cycle_;   // a_k by step % n
  std::vector<double> avg_, dev_;    // a_k and d_k of the chunk
  std::vector<double> last_sq_;      // d_k² by step % n
  double sq_sum_ = 0.0;              // Σ of last_sq_, recomputed at step % n == 0
  double next_sq_sum_ = 0.0;         // the cycle being written, summed in slot order
  bool whole_cycle_ = false;         // it began at slot 0 while watched
  std::vector<double> env_;          // E_k² of the chunk
  std::vector<double> starts_;       // the running sum each period of the chunk starts from
};

}  // namespace vsi::bench
