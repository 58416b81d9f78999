/*
 * Words the way a supervised worker ended as one message, picked by the outcome's ending, with the
 * time and step added where they tell how far the run got.
 */
#include "bench/sweep/worker_ending.h"

#include <fmt/format.h>

namespace vsi::bench::sweep {

std::string describe_worker_ending(const supervise::Outcome& o, double timeout_s,
                                   std::uint64_t run) {
  using supervise::Ending;
  // A worker tells the last chunk of its run it finished, so the place is "after" a time.
  const std::string where =
      fmt::format(" in run {} after t = {:.9g} s (step {})", run, o.t, o.step);
  switch (o.ending) {
    case Ending::kCrashed:
      return "the block crashed (" + supervise::signal_name(o.signal) + ")" + where +
             "; its worker process died";
    case Ending::kExited:
      return fmt::format("the worker process ended (exit status {}){}", o.status, where);
    // Does not use the shared place text, because here the time belongs to the stall: timeout_s is
    // counted from the progress at o.t.
    case Ending::kHung:
      return fmt::format(
          "the block hung in run {}: no progress for {:g} s after t = {:.9g} s (step {}) "
          "(--block-timeout); its worker process was stopped",
          run, timeout_s, o.t, o.step);
    case Ending::kError:
      return fmt::format("run {}: {}", run, o.error);
    // A finished worker has no failure text of its own, so it falls to the missing-result message
    // below.
    case Ending::kDone:
      break;
  }
  return fmt::format("run {} ended without a result", run);
}

}  // namespace vsi::bench::sweep
