// The block a bench run or replay drives: a private copy of a simuser
// library, an instance inside an FMU (--fmu), or the block's firmware on a
// Cortex-M target under QEMU (--pil). Parameters from a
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
class CigreBlock;
class FmuBlock;
class PilBlock;
}  // namespace vsi::host

namespace vsi::bench {

struct BlockSource {
  std::string library;          // simuser library or IEEE/CIGRE model, used when fmu is empty
  std::string fmu;              // FMU file (--fmu)
  std::string pil;              // --pil TARGET: the firmware on that target, used when not empty
  std::string pil_image;        // --pil-image: another firmware image than the build's
  double pil_timeout_s = 10.0;  // the target's start and each of its answers
};

// The firmware image the build made for a PIL target (firmware/pil_NAME.elf),
// or the one given. Throws BadInput for an unknown target name.
std::string pil_image_of(const BlockSource& source);

// The name of the block `source` names, as BenchBlock::name() gives it.
std::string block_name(const BlockSource& source);

class BenchBlock {
 public:
  // Loads the block; `sc` (may be null) gives the [block] parameters and
  // the step. A library that exports simuser is a simuser block; one that
  // exports Model_GetInfo and Model_Outputs instead is an IEEE/CIGRE model.
  // Throws BlockLoadError (an unusable library, model or FMU) or
  // ScenarioError (a [block] section for a library with fixed gains or a PIL
  // target, a run.dt other than the model's base sample time), both bad input, or
  // RunFailed (a PIL target that does not start: QEMU missing, an image
  // that does not start).
  BenchBlock(const BlockSource& source, const Scenario* sc);
  ~BenchBlock();
  BenchBlock(const BenchBlock&) = delete;
  BenchBlock& operator=(const BenchBlock&) = delete;

  host::BlockHandle handle();
  // The file the block came from ("pil m7: IMAGE" for a PIL target), for
  // messages and the figures.
  const std::string& name() const { return name_; }
  // Throws RunFailed when the FMU or the model refused a step (its outputs were NaN).
  void check_steps() const;

 private:
  void load_cigre(host::PrivateModule module, const Scenario* sc);

  std::string name_;
  std::unique_ptr<host::PrivateModule> module_;
  std::unique_ptr<host::FmuBlock> fmu_;
  std::unique_ptr<host::PilBlock> pil_;
  std::unique_ptr<host::CigreBlock> cigre_;
};

}  // namespace vsi::bench
