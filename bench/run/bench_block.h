// The block a bench run or replay drives: a private copy of a simuser
// library, or an instance inside an FMU (--fmu). Parameters from a
// scenario's [block] section go to an FMU; for a library they are bad
// input, since its gains are fixed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/errors/errors.h"
#include "bench/scenario/scenario.h"
#include "host/block_handle.h"

namespace vsi::host {
class FmuBlock;
}

namespace vsi::bench {

struct BlockSource {
  std::string library;  // simuser library, used when fmu is empty
  std::string fmu;      // FMU file (--fmu)
};

class BenchBlock {
 public:
  // Loads the block; `sc` (may be null) gives the [block] parameters.
  // Throws BlockLoadError (an unusable library or FMU) or ScenarioError
  // (a [block] section for a library), both bad input.
  BenchBlock(const BlockSource& source, const Scenario* sc);
  ~BenchBlock();
  BenchBlock(const BenchBlock&) = delete;
  BenchBlock& operator=(const BenchBlock&) = delete;

  host::BlockHandle handle();
  // The file the block came from, for messages and the figures.
  const std::string& name() const { return name_; }
  // Throws RunFailed when the FMU refused a step (its outputs were NaN).
  void check_steps() const;

 private:
  std::string name_;
  std::unique_ptr<host::PrivateModule> module_;
  std::unique_ptr<host::FmuBlock> fmu_;
};

}  // namespace vsi::bench
