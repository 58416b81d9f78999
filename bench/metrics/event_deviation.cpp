#include "bench/metrics/event_deviation.h"

#include <algorithm>
#include <cmath>

namespace vsi::bench {

void EventDeviation::reset(std::vector<EventWatch> events, std::uint64_t n, std::uint64_t period) {
  events_ = std::move(events);
  watched_ = 0;
  n_ = n;
  period_ = period;
  last_period_.assign(period, 0.0);
  sum_ = next_sum_ = 0.0;
  whole_period_ = false;
  last_cycle_.assign(n, 0.0);
}

void EventDeviation::consume(const double* vc, std::size_t len, std::uint64_t first) {
  while (watched_ < events_.size() && first >= events_[watched_].watch_end) ++watched_;
  if (watched_ == events_.size()) return;
  // Start a cycle and a period ahead of the first event, so that a_{k−n} is
  // known wherever an event looks at it.
  if (first + len + n_ + period_ <= events_.front().step) return;
  avg_.resize(len);
  dev_.resize(len);
  carrier_average(vc, len, first);
  deviation(len, first);
  track(len, first);
}

// a_k from a running sum over the last period, recomputed exactly once per
// period (at step % p == 0) so that its rounding does not build up. The
// recomputed sum Σ_m ring[m] (m in slot order) is the sum of the period just
// written, in the order it was written: it is added up alongside, as a
// second, independent chain, rather than in a pass of its own. Only a
// period not seen whole (the first one watched) is summed from the ring.
void EventDeviation::carrier_average(const double* vc, std::size_t len, std::uint64_t first) {
  double* ring = last_period_.data();
  auto slot = static_cast<std::size_t>(first % period_);
  const auto p = static_cast<std::size_t>(period_);
  double sum = sum_, next = next_sum_;
  bool whole = whole_period_;
  for (std::size_t i = 0; i < len; ++i) {
    if (slot == 0) {
      if (whole) {
        sum = next;
      } else {
        sum = 0.0;
        for (std::size_t m = 0; m < p; ++m) sum += ring[m];
      }
      next = 0.0;
      whole = true;
    }
    sum += vc[i] - ring[slot];
    next += vc[i];
    ring[slot] = vc[i];
    avg_[i] = sum;
    if (++slot == p) slot = 0;
  }
  next_sum_ = next;
  whole_period_ = whole;
  sum_ = sum;
  // Divided by the steps summed: fewer than p at the start of the run.
  std::size_t i = 0;
  for (; i < len && first + i < period_; ++i) avg_[i] /= static_cast<double>(first + i + 1);
  const auto pd = static_cast<double>(period_);
  for (; i < len; ++i) avg_[i] /= pd;
}

// d_k = |a_k − a_{k−n}|, and a_k kept for the cycle to come; in pieces that
// end at the ring's wrap.
void EventDeviation::deviation(std::size_t len, std::uint64_t first) {
  const auto n = static_cast<std::size_t>(n_);
  for (std::size_t i = 0; i < len;) {
    const auto slot = static_cast<std::size_t>((first + i) % n_);
    const std::size_t piece = std::min(len - i, n - slot);
    double* ago = last_cycle_.data() + slot;
    for (std::size_t j = 0; j < piece; ++j) {
      dev_[i + j] = std::fabs(avg_[i + j] - ago[j]);
      ago[j] = avg_[i + j];
    }
    i += piece;
  }
}

// Each event's peak and last excursion over the part of its watch in this chunk.
void EventDeviation::track(std::size_t len, std::uint64_t first) {
  const std::uint64_t last = first + len;
  for (std::size_t e = watched_; e < events_.size() && events_[e].step < last; ++e) {
    EventWatch& w = events_[e];
    const std::uint64_t from = std::max({first, w.step, n_});
    const std::uint64_t to = std::min(last, w.watch_end);
    if (from >= to) continue;
    const double* d = dev_.data() + (from - first);
    const auto count = static_cast<std::size_t>(to - from);
    const auto peak_count =
        static_cast<std::size_t>(w.peak_end > from ? std::min(w.peak_end, to) - from : 0);
    for (std::size_t i = 0; i < peak_count; ++i) w.peak = d[i] > w.peak ? d[i] : w.peak;
    for (std::size_t i = count; i-- > 0;) {
      if (d[i] > w.band) {
        w.last_out = from + i + 1;
        break;
      }
    }
  }
}

}  // namespace vsi::bench
