// The deviation after an event against a deviation envelope limit
// ([limits] envelope, eN.envelope): a stepwise curve of the deviation
// allowed from each time after the event on, as the dynamic output
// performance classes of UPS standards draw it. The deviation is the
// event deviation's d_k (event_deviation.h), in % of the reference amplitude
// before the event, at every step from the event to the next event or the
// end of the run (from one cycle into the run on, where d_k is defined).
// The check keeps the worst margin, allowed − deviation, and where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bench/figures/figures.h"
#include "bench/scenario/limits.h"

namespace vsi::bench {

class EnvelopeWatch {
 public:
  struct Item {
    std::uint64_t step = 0;               // the event's first step
    std::uint64_t end = 0;                // one past the last step watched
    double base = 0.0;                    // the reference amplitude before the event, V
    std::vector<std::uint64_t> from;      // each step of the curve from this many steps on
    std::vector<double> pct;              // its allowed deviation, %
    std::optional<EnvelopeFigure> worst;  // the worst margin so far
  };

  // One item per event, in event order; an item without steps is not watched. `dt` turns
  // the curve's times into steps.
  void reset(std::vector<Item> items, std::uint64_t valid_from, double dt);
  // The deviation d_k (V) of steps first .. first + len − 1.
  void consume(const double* d, std::size_t len, std::uint64_t first);
  // The worst margin of event i, if it has an envelope and a step was watched.
  const std::optional<EnvelopeFigure>& worst(std::size_t i) const { return items_[i].worst; }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<Item> items_;
  std::uint64_t valid_from_ = 0;
  double dt_ = 0.0;
};

// The items for the events of a scenario with its limits: step, end and base of each event's
// watch (as the event deviation has them) and the envelope that applies to it.
std::vector<EnvelopeWatch::Item> envelope_items(const std::vector<Limit>& limits,
                                                const std::vector<std::uint64_t>& steps,
                                                const std::vector<std::uint64_t>& ends,
                                                const std::vector<double>& bases, double dt);

}  // namespace vsi::bench
