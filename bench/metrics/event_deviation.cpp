#include "bench/metrics/event_deviation.h"

#include <algorithm>
#include <cmath>

#include "bench/metrics/passes.h"

namespace vsi::bench {
namespace {

// The sums of Lanes whole periods side by side, each in step order from 0:
// out[l] = Σ_{j<p} x[l·p + j]. Independent chains, so they overlap.
template <std::size_t Lanes>
void sums_of(const double* x, std::size_t p, double* out) {
  double t[Lanes] = {};
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t l = 0; l < Lanes; ++l) t[l] += x[l * p + j];
  }
  for (std::size_t l = 0; l < Lanes; ++l) out[l] = t[l];
}

// The running sums of Lanes whole periods side by side: period l starts
// from start[l] and adds x − (the value a period back), step by step:
// out[l·p + j] = out[l·p + j − 1] + (x[l·p + j] − back_l[j]), where back_0
// is `back` and back_l (l > 0) the period before in x.
template <std::size_t Lanes>
void running_of(const double* x, const double* back, std::size_t p, const double* start,
                double* out) {
  double s[Lanes];
  const double* b[Lanes];
  for (std::size_t l = 0; l < Lanes; ++l) {
    s[l] = start[l];
    b[l] = l == 0 ? back : x + (l - 1) * p;
  }
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t l = 0; l < Lanes; ++l) {
      s[l] += x[l * p + j] - b[l][j];
      out[l * p + j] = s[l];
    }
  }
}

// Calls part<Lanes>(q) over the n / p whole periods of n steps, four, then
// two, then one at a time; returns the number of whole periods.
template <typename Part>
std::size_t by_lanes(std::size_t n, std::size_t p, Part part) {
  const std::size_t whole = n / p;
  std::size_t q = 0;
  for (; q + 4 <= whole; q += 4) part.template operator()<4>(q);
  for (; q + 2 <= whole; q += 2) part.template operator()<2>(q);
  for (; q < whole; ++q) part.template operator()<1>(q);
  return whole;
}

// The sum of each period of x[0 .. n) in step order from 0, the last one
// perhaps shorter than p: out[q] for q < ⌈n / p⌉.
void period_sums(const double* x, std::size_t n, std::size_t p, double* out) {
  const std::size_t whole =
      by_lanes(n, p, [&]<std::size_t L>(std::size_t q) { sums_of<L>(x + q * p, p, out + q); });
  if (whole * p < n) {
    double t = 0.0;
    for (std::size_t j = whole * p; j < n; ++j) t += x[j];
    out[whole] = t;
  }
}

// The running sums of each period of x[0 .. n), period q from start[q]; the
// value a period back is ring[j] in the first period, x itself after it.
void running_sums(const double* x, const double* ring, std::size_t n, std::size_t p,
                  const double* start, double* out) {
  const std::size_t whole = by_lanes(n, p, [&]<std::size_t L>(std::size_t q) {
    running_of<L>(x + q * p, q == 0 ? ring : x + (q - 1) * p, p, start + q, out + q * p);
  });
  if (whole * p < n) {
    const std::size_t o = whole * p;
    const double* back = whole == 0 ? ring : x + o - p;
    double s = start[whole];
    for (std::size_t j = 0; o + j < n; ++j) {
      s += x[o + j] - back[j];
      out[o + j] = s;
    }
  }
}

}  // namespace

void EventDeviation::reset(std::vector<EventWatch> events, std::uint64_t n, std::uint64_t period) {
  events_ = std::move(events);
  watched_ = 0;
  n_ = n;
  period_ = period;
  last_period_.assign(period, 0.0);
  sum_ = next_sum_ = 0.0;
  whole_period_ = false;
  last_cycle_.assign(n, 0.0);
  last_sq_.assign(n, 0.0);
  sq_sum_ = next_sq_sum_ = 0.0;
  whole_cycle_ = false;
}

void EventDeviation::consume(const double* vc, std::size_t len, std::uint64_t first) {
  computed_ = false;
  while (watched_ < events_.size() && first >= events_[watched_].watch_end) ++watched_;
  if (watched_ == events_.size()) return;
  // Start a cycle and a period ahead of the first event, so that a_{k−n} is
  // known wherever an event looks at it.
  if (first + len + n_ + period_ <= events_.front().step) return;
  avg_.resize(len);
  dev_.resize(len);
  env_.resize(len);
  carrier_average(vc, len, first);
  deviation_and_envelope(len, first);
  track(len, first);
  computed_ = true;
}

// a_k from a running sum over the last period, recomputed exactly once per
// period (at step % p == 0) so that its rounding does not build up:
//   S ← Σ of the period just ended, in step order from 0   (at step % p == 0)
//   S ← S + (vc_k − vc_{k−p}),   a_k = S / (steps summed)
// Only a period not seen whole (the first one watched) restarts from the
// ring's sum in slot order instead. Within a chunk the periods that start
// at slot 0 are independent chains once the sum of the one before is
// known, so they run side by side (periods_side_by_side) rather than one
// long chain of dependent adds; every chain adds in step order, so each
// a_k is the same double as the one-step-at-a-time recurrence gives.
void EventDeviation::carrier_average(const double* vc, std::size_t len, std::uint64_t first) {
  const auto p = static_cast<std::size_t>(period_);
  double* ring = last_period_.data();
  const auto slot0 = static_cast<std::size_t>(first % period_);
  // Up to the first period start: the running sums go on one step at a time.
  const std::size_t head = std::min(len, slot0 == 0 ? 0 : p - slot0);
  for (std::size_t i = 0; i < head; ++i) {
    sum_ += vc[i] - ring[slot0 + i];
    next_sum_ += vc[i];
    ring[slot0 + i] = vc[i];
    avg_[i] = sum_;
  }
  if (head < len) {
    // The periods from slot 0 on: period q covers steps head + q·p on, the
    // last one perhaps cut short by the end of the chunk.
    const std::size_t count = (len - head + p - 1) / p;
    starts_.resize(count + 1);
    if (!whole_period_) {
      next_sum_ = 0.0;
      for (std::size_t m = 0; m < p; ++m) next_sum_ += ring[m];
    }
    starts_[0] = next_sum_;
    const double* x = vc + head;
    period_sums(x, len - head, p, starts_.data() + 1);
    running_sums(x, ring, len - head, p, starts_.data(), avg_.data() + head);
    whole_period_ = true;
    const std::size_t last = (count - 1) * p, last_len = len - head - last;
    // The period in progress: its running sum, and its sum so far.
    sum_ = avg_[len - 1];
    next_sum_ = starts_[count];
    // The ring holds the last period of vc by slot.
    if (last_len == p || count == 1) {
      std::copy_n(x + last, last_len, ring);
    } else {
      std::copy_n(x + last - p + last_len, p - last_len, ring + last_len);
      std::copy_n(x + last, last_len, ring);
    }
  }
  // Divided by the steps summed: fewer than p at the start of the run.
  std::size_t i = 0;
  for (; i < len && first + i < period_; ++i) avg_[i] /= static_cast<double>(first + i + 1);
  passes::divide(avg_.data() + i, len - i, static_cast<double>(period_));
}

// In one pass over the chunk, in pieces that end at the rings' wrap (both rings hold one
// cycle by step % n):
//   d_k = |a_k − a_{k−n}|, and a_k kept for the cycle to come;
//   E_k² = (1/n)·Σ of the last n values of d², from a running sum that is summed afresh
//   at each step % n == 0 (the ring's values in slot order), so that its rounding does not
//   build up.
// The running sum is one chain of adds in step order (its order is what makes each E_k the
// same double as the step-by-step recurrence), so the pass runs at the speed of that chain;
// the deviation's loads, subtraction and stores are done in its shadow. So is the fresh sum:
// the ring's values in slot order are the cycle's d² in step order, added up as they are
// written (a second chain beside the first), rather than summed again from the ring, a
// chain of n more adds once per cycle, which doubled the pass's time. Only a cycle not
// seen whole (the first one watched) is summed from the ring.
void EventDeviation::deviation_and_envelope(std::size_t len, std::uint64_t first) {
  const double inv_n = 1.0 / static_cast<double>(n_);
  double* ring = last_sq_.data();
  const double* avg = avg_.data();
  double* dev = dev_.data();
  double* env = env_.data();
  const auto n = static_cast<std::size_t>(n_);
  // The sum lives in a register: kept in the member, every store to env would make the
  // compiler store and reload it, a round trip through memory on every step's chain.
  double sum = sq_sum_, next = next_sq_sum_;
  for (std::size_t i = 0; i < len;) {
    const auto slot = static_cast<std::size_t>((first + i) % n_);
    if (slot == 0) {
      if (whole_cycle_) {
        sum = next;
      } else {
        sum = 0.0;
        for (std::size_t m = 0; m < n; ++m) sum += ring[m];
      }
      next = 0.0;
      whole_cycle_ = true;
    }
    const std::size_t piece = std::min(len - i, n - slot);
    double* ago = last_cycle_.data() + slot;
    double* sq_ago = ring + slot;
    for (std::size_t j = 0; j < piece; ++j) {
      const double a = avg[i + j];
      const double d = std::fabs(a - ago[j]);
      ago[j] = a;
      dev[i + j] = d;
      const double sq = d * d;
      sum += sq - sq_ago[j];
      next += sq;
      sq_ago[j] = sq;
      env[i + j] = sum * inv_n;
    }
    i += piece;
  }
  sq_sum_ = sum;
  next_sq_sum_ = next;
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
    if (const std::size_t out = passes::last_above(d, count, w.band)) w.last_out = from + out;
    // The first cycle after the event against the band of the envelope.
    const auto early_count =
        static_cast<std::size_t>(w.step + n_ > from ? std::min(w.step + n_, to) - from : 0);
    if (const std::size_t out = passes::last_above(d, early_count, w.settling_band)) {
      w.last_early_out = from + out;
    }
    // The envelope from where both of its cycles lie after the event.
    const std::uint64_t env_from = std::max(from, w.step + 2 * n_ - 1);
    if (env_from < to) {
      const double band_sq = w.settling_band * w.settling_band;
      const auto env_count = static_cast<std::size_t>(to - env_from);
      if (const std::size_t out =
              passes::last_above(env_.data() + (env_from - first), env_count, band_sq)) {
        w.last_unsettled = env_from + out;
      }
    }
  }
}

}  // namespace vsi::bench
