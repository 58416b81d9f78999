// How a sweep's worker process ended, in the words of a failed row or of the sweep's error.
#pragma once

#include <cstdint>
#include <string>

#include "bench/supervise/supervise.h"

namespace vsi::bench::sweep {

// What ended the worker that was making run `run` (0: between runs) and after which time and
// step of it: a crash, an exit, a hang (`timeout_s` is --block-timeout), an error, or no result.
std::string describe_worker_ending(const supervise::Outcome& o, double timeout_s,
                                   std::uint64_t run);

}  // namespace vsi::bench::sweep
