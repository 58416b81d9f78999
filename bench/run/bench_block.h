// The block a bench run or replay drives: a private copy of a simuser
// library, an IEEE/CIGRE model, an instance inside an FMU (--fmu), or the
// block's firmware on a Cortex-M target under QEMU (--pil).
//
// The block's parameters come from the block: a simuser library's exported
// record, a model's declared defaults (checked with the contract's ranges),
// an FMU's start values, a firmware image's record (its ELF symbol). A
// scenario's [block] section overrides them on the faces that take
// parameters (an FMU, a model); on a library or a firmware image, whose
// gains are built in, it is accepted only where it says what the block
// holds, and refused naming both values where it does not.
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
  std::string library;      // simuser library or IEEE/CIGRE model, used when fmu is empty
  std::string fmu;          // FMU file (--fmu)
  std::string pil;          // --pil TARGET: the firmware on that target, used when not empty
  std::string pil_image;    // --pil-image: another firmware image than the build's
  std::string pil_gains;    // --gains FILE: the image the build made with that design
  double timeout_s = 10.0;  // --block-timeout: a hang is this long without progress (a PIL
                            // target's start and each of its answers among them)

  // The file of a library or an FMU, whichever names the block (a firmware target aside), and
  // the option that named it.
  const std::string& file() const { return fmu.empty() ? library : fmu; }
  std::string& file() { return fmu.empty() ? library : fmu; }
  const char* file_option() const { return fmu.empty() ? "--library" : "--fmu"; }
};

// The firmware image the build made for a PIL target (firmware/pil_NAME.elf),
// the one it made with the design of --gains FILE (firmware/pil_NAME_D.elf,
// D the gains' digest), or the one given. Throws BadInput for an unknown
// target name, a gains file it cannot read, or a design no image was built
// with.
std::string pil_image_of(const BlockSource& source);

// The name of the block `source` names, as BenchBlock::name() gives it.
std::string block_name(const BlockSource& source);

// The parameters of the firmware image of `source` (its vsi_servo_parameters
// record) with a [block] section of `sc` (may be null) checked against them:
// what a PIL run's instance holds, read from the image's file without
// starting it. Throws BadInput for an image that has no usable record and
// ScenarioError for a [block] value that differs from the image's.
std::vector<InstanceParameter> firmware_parameters(const BlockSource& source, const Scenario* sc);

// Which messages of an IEEE/CIGRE model (answers of Return_Message) a load shows on stderr,
// each distinct text once: all of them, or those of its steps only, when an earlier load of
// the same block for the same scenario (the parameters' binding, a sweep's check) showed
// those of loading.
enum class ModelMessages { kAll, kSteps };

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
  BenchBlock(const BlockSource& source, const Scenario* sc,
             ModelMessages messages = ModelMessages::kAll);
  ~BenchBlock();
  BenchBlock(const BenchBlock&) = delete;
  BenchBlock& operator=(const BenchBlock&) = delete;

  host::BlockHandle handle();
  // The parameters of this instance, in the contract's order, with where each came from.
  const std::vector<InstanceParameter>& parameters() const { return parameters_; }
  // The file the block came from ("pil m7: IMAGE" for a PIL target), for
  // messages and the figures.
  const std::string& name() const { return name_; }
  // Throws RunFailed when the FMU or the model refused a step (its outputs were NaN).
  void check_steps() const;

 private:
  void load_cigre(host::PrivateModule module, const Scenario* sc, ModelMessages messages);

  std::string name_;
  std::vector<InstanceParameter> parameters_;
  std::unique_ptr<host::PrivateModule> module_;
  std::unique_ptr<host::FmuBlock> fmu_;
  std::unique_ptr<host::PilBlock> pil_;
  std::unique_ptr<host::CigreBlock> cigre_;
};

}  // namespace vsi::bench
