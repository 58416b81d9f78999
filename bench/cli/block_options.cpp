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
  app.add_option("--pil-image", pil.image,
                 "with --pil: this firmware image instead of the build's for the target");
}

std::vector<files::RunFile> pil_inputs(const CLI::App& app, const PilArgs& pil) {
  if (app.count("--pil") != 0 && pil.target.empty()) throw BadInput("--pil: empty target name");
  if (app.count("--pil-image") != 0) {
    if (pil.image.empty()) throw BadInput("--pil-image: empty file name");
    if (pil.target.empty()) throw BadInput("--pil-image works only with --pil TARGET");
  }
  if (pil.target.empty()) return {};
  if (!pil.image.empty()) return {{"the firmware image given with --pil-image", pil.image}};
  // The build's image for the target is as much an input of the run.
  BlockSource source;
  source.pil = pil.target;
  return {{"the firmware image of --pil " + pil.target, pil_image_of(source)}};
}

}  // namespace vsi::bench::cli
