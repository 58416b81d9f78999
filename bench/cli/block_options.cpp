/*
 * Declares the options that run the block's firmware under QEMU, and turns what was parsed into
 * the list of files the run reads. add_pil_options binds the strings of a BlockSource to the
 * command line, so pil_inputs has to be called after parsing, with that same BlockSource.
 * Combinations that the parser does not refuse are checked in pil_inputs and end in BadInput.
 */
#include "bench/cli/block_options.h"

#include <fmt/format.h>

#include "bench/errors/errors.h"
#include "bench/run/bench_block.h"
#include "host/pil/targets.h"

namespace vsi::bench::cli {

void add_pil_options(CLI::App& app, BlockSource& block, std::vector<CLI::Option*> excluded) {
  std::string targets;
  for (const host::PilTarget& t : host::kPilTargets) {
    targets += fmt::format("\n  {}: {} (QEMU {})", t.name, t.description, t.machine);
  }
  CLI::Option* target =
      app.add_option("--pil", block.pil,
                     "run the block's firmware on a Cortex-M target under QEMU, called once per "
                     "step (processor-in-the-loop), instead of the library:" +
                         targets);
  // CLI11 records an exclusion on both options, so their order on the command line does not
  // matter.
  for (CLI::Option* o : excluded) target->excludes(o);
  CLI::Option* image =
      app.add_option("--pil-image", block.pil_image,
                     "with --pil: this firmware image instead of the build's for the target");
  app.add_option("--gains", block.pil_gains,
                 "with --pil: the firmware image the build made with this design (the [block] "
                 "TOML of vsibench design --toml, built by ./vsi build --gains FILE)")
      ->excludes(image);
}

std::vector<files::RunFile> pil_inputs(const CLI::App& app, const BlockSource& block) {
  // The count tells an option given with an empty value from one left out; by the string alone, an
  // empty --pil would pass for no --pil.
  if (app.count("--pil") != 0 && block.pil.empty()) throw BadInput("--pil: empty target name");
  if (app.count("--pil-image") != 0) {
    if (block.pil_image.empty()) throw BadInput("--pil-image: empty file name");
    if (block.pil.empty()) throw BadInput("--pil-image works only with --pil TARGET");
  }
  if (app.count("--gains") != 0) {
    if (block.pil_gains.empty()) throw BadInput("--gains: empty file name");
    if (block.pil.empty()) {
      throw BadInput(
          "--gains works only with --pil TARGET (a library, FMU or model built with a design is "
          "named with --library or --fmu)");
    }
  }
  if (block.pil.empty()) return {};
  // --gains cannot be set here, since it excludes --pil-image at parsing, so the image is the only
  // input.
  if (!block.pil_image.empty())
    return {{"the firmware image given with --pil-image", block.pil_image}};
  // The build's image for the target is as much an input of the run, and so is the design.
  std::vector<files::RunFile> inputs;
  if (!block.pil_gains.empty())
    inputs.push_back({"the design given with --gains", block.pil_gains});
  inputs.push_back({"the firmware image of --pil " + block.pil, pil_image_of(block)});
  return inputs;
}

}  // namespace vsi::bench::cli
