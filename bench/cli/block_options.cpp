#include "bench/cli/block_options.h"

#include <fmt/format.h>

#include "bench/errors/errors.h"
#include "bench/run/bench_block.h"
#include "host/pil/targets.h"

namespace vsi::bench::cli {

void add_pil_options(CLI::App& app, PilArgs& pil, std::vector<CLI::Option*> excluded) {
  std::string targets;
  for (const host::PilTarget& t : host::kPilTargets) {
    targets += fmt::format("\n  {}: {} (QEMU {})", t.name, t.description, t.machine);
  }
  CLI::Option* target =
      app.add_option("--pil", pil.target,
                     "run the block's firmware on a Cortex-M target under QEMU, called once per "
                     "step (processor-in-the-loop), instead of the library:" +
                         targets);
  for (CLI::Option* o : excluded) target->excludes(o);
  CLI::Option* image =
      app.add_option("--pil-image", pil.image,
                     "with --pil: this firmware image instead of the build's for the target");
  app.add_option("--gains", pil.gains,
                 "with --pil: the firmware image the build made with this design (the [block] "
                 "TOML of vsibench design --toml, built by ./vsi build --gains FILE)")
      ->excludes(image);
}

std::string pil_image_for(const PilArgs& pil, const std::string& target) {
  BlockSource source;
  source.pil = target;
  source.pil_image = pil.image;
  source.pil_gains = pil.gains;
  return pil_image_of(source);
}

std::vector<files::RunFile> pil_inputs(const CLI::App& app, const PilArgs& pil) {
  if (app.count("--pil") != 0 && pil.target.empty()) throw BadInput("--pil: empty target name");
  if (app.count("--pil-image") != 0) {
    if (pil.image.empty()) throw BadInput("--pil-image: empty file name");
    if (pil.target.empty()) throw BadInput("--pil-image works only with --pil TARGET");
  }
  if (app.count("--gains") != 0) {
    if (pil.gains.empty()) throw BadInput("--gains: empty file name");
    if (pil.target.empty()) {
      throw BadInput(
          "--gains works only with --pil TARGET (a library, FMU or model built with a design is "
          "named with --library or --fmu)");
    }
  }
  if (pil.target.empty()) return {};
  if (!pil.image.empty()) return {{"the firmware image given with --pil-image", pil.image}};
  // The build's image for the target is as much an input of the run, and so is the design.
  std::vector<files::RunFile> inputs;
  if (!pil.gains.empty()) inputs.push_back({"the design given with --gains", pil.gains});
  inputs.push_back({"the firmware image of --pil " + pil.target, pil_image_for(pil, pil.target)});
  return inputs;
}

}  // namespace vsi::bench::cli
