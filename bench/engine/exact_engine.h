// The built-in engine: the exact zero-order-hold plant of bench/plant,
// stepped in the same loop as the block calls. It has no settings.
#pragma once

#include "bench/engine/engine.h"

namespace vsi::bench {

class ExactEngine : public Engine {
 public:
  void run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) override;
};

// `--engine exact`, for the table of engines.
extern const EngineInfo kExactEngine;

}  // namespace vsi::bench
