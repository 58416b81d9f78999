/*
 * Turns envelope limits into per-event curves counted in steps, and keeps for each event the
 * smallest gap between allowed and measured deviation. envelope_items builds the items, reset
 * takes them over with the step time, and consume then updates them chunk by chunk. Between chunks
 * only the worst figure carries over, since the place on the curve is found afresh from the step
 * number.
 */
#include "bench/metrics/envelope_watch.h"

#include <algorithm>
#include <cmath>

namespace vsi::bench {

std::vector<EnvelopeWatch::Item> envelope_items(const std::vector<Limit>& limits,
                                                const std::vector<std::uint64_t>& steps,
                                                const std::vector<std::uint64_t>& ends,
                                                const std::vector<double>& bases, double dt) {
  const LimitKey* key = nullptr;
  for (const LimitKey& k : limit_keys()) {
    if (k.bound == LimitBound::kEnvelope) key = &k;
  }
  std::vector<EnvelopeWatch::Item> items(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EnvelopeWatch::Item& it = items[i];
    it.step = steps[i];
    it.end = ends[i];
    it.base = bases[i];
    const Limit* lim = limit_for(limits, key, i);
    if (lim == nullptr) continue;
    // The 1e-9 keeps a quotient such as 100.00000000000001 at step 100, where a plain ceil would
    // give 101.
    for (const EnvelopeStep& st : lim->curve) {
      // The first step at or after the time, a rounding of the division aside.
      const double k = std::ceil(st.from_s / dt - 1e-9);
      // A double beyond the range of uint64_t has no defined conversion; 1.8e19 lies just below
      // 2^64, about 1.845e19.
      it.from.push_back(k >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(std::max(k, 0.0)));
      it.pct.push_back(st.pct);
    }
  }
  return items;
}

void EnvelopeWatch::reset(std::vector<Item> items, std::uint64_t valid_from, double dt) {
  items_ = std::move(items);
  valid_from_ = valid_from;
  dt_ = dt;
}

void EnvelopeWatch::consume(const double* d, std::size_t len, std::uint64_t first) {
  const std::uint64_t last = first + len;
  for (Item& it : items_) {
    // Written as a negation so that a NaN base is skipped along with zero and negative ones.
    if (it.from.empty() || !(it.base > 0.0)) continue;
    const std::uint64_t from = std::max({first, it.step, valid_from_});
    const std::uint64_t to = std::min(last, it.end);
    if (from >= to) continue;
    const double scale = 100.0 / it.base;
    // The curve's step in force at `from`, then on through the chunk one piece at a time.
    std::size_t s = 0;
    while (s + 1 < it.from.size() && it.from[s + 1] <= from - it.step) ++s;
    // With step 100, a curve from {0, 50} and a chunk of steps 120 to 199, the pieces are 120 to
    // 149 and 150 to 199.
    for (std::uint64_t k = from; k < to;) {
      const std::uint64_t piece_end =
          s + 1 < it.from.size() ? std::min(to, it.step + it.from[s + 1]) : to;
      const double allowed = it.pct[s];
      for (std::uint64_t j = k; j < piece_end; ++j) {
        const double dev = d[j - first] * scale;
        const double margin = allowed - dev;
        if (!it.worst || margin < it.worst->margin_pct) {
          it.worst = EnvelopeFigure{margin, static_cast<double>(j - it.step) * dt_, allowed, dev};
        }
      }
      k = piece_end;
      if (s + 1 < it.from.size()) ++s;
    }
  }
}

}  // namespace vsi::bench
