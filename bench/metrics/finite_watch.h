// Watches a run for signals that stop being finite: the block's six
// outputs, the plant's state and the modulation index uk·Vbase/Vdc. A NaN or
// an infinity in any of them means the figures from then on say nothing,
// so the run is marked failed, with the time of the first such sample.
//
// So does a modulation index beyond the scenario's `[metrics] unk_bound`
// (10 by default): the bridge cannot give more than |unk| = 1, and a block
// without anti-windup whose loop saturates winds its action up without
// end. The output is then gone and the action runs away while every sample
// can stay finite for a long time (1e288 is finite); the loop has lost
// control, and the run fails from the first step past the bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/figures/figures.h"
#include "bench/metrics/chunk_scan.h"
#include "bench/record/sink.h"

namespace vsi::bench {

class FiniteWatch : public Sink {
 public:
  void begin(const RunInfo& info) override;
  void consume(const Chunk& chunk) override;
  // The same for a chunk already scanned (chunk_scan.h): finds its first non-finite sample
  // when the scan says there may be one.
  void check(const Chunk& chunk, const ChunkScan& scan);

  // Marks `f` failed if a non-finite sample was seen; otherwise leaves it.
  void mark(Figures& f) const;
  // The step of the first non-finite sample, if any.
  std::optional<std::uint64_t> first_step() const {
    return found_ ? std::optional<std::uint64_t>(step_) : std::nullopt;
  }

 private:
  double vbase_ = 0.0;  // the instance's voltage base (block_record of the run's scenario)
  double bound_ = 0.0;  // |unk| beyond which the loop has lost control
  bool found_ = false;
  bool lost_control_ = false;         // found by the bound, every sample of the step finite
  double unk_ = 0.0;                  // unk at that step
  double time_ = 0.0;                 // s, time of the first non-finite sample
  std::uint64_t step_ = 0;            // its step
  std::vector<std::string> signals_;  // the signals not finite in that step
};

}  // namespace vsi::bench
