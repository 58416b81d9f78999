// Watches the block's gates: PWM1 and PWM2 are switch states, 0 or 1. A block that returns
// anything else (0.5, -1, 2) drives a bridge that does not exist, so the run fails at its end
// with the first such step and value. (A gate that is not finite is the finiteness watch's.)
#pragma once

#include <cstdint>

#include "bench/metrics/chunk_scan.h"
#include "bench/record/sink.h"

namespace vsi::bench {

class GateWatch : public Sink {
 public:
  void begin(const RunInfo& info) override;
  void consume(const Chunk& chunk) override;
  // The same for a chunk already scanned (chunk_scan.h): finds its first gate off the grid
  // when the scan says there is one.
  void check(const Chunk& chunk, const ChunkScan& scan);
  // Throws RunFailed naming the first step with a gate other than 0 or 1.
  void end() override;

 private:
  bool found_ = false;
  Column column_ = kPwm1;  // the gate
  double value_ = 0.0;     // what it was
  double time_ = 0.0;      // s
  std::uint64_t step_ = 0;
};

}  // namespace vsi::bench
