/*
 * Holds the steps that the loop-model commands share: declaring the options that name a block,
 * checking file names, loading the scenario and taking over the block's parameters. Declaration
 * comes before parsing; the other functions read the parsed counts and strings.
 */
#include "bench/cli/loop_command_common.h"

#include "bench/cli/preflight.h"
#include "bench/run/bench_block.h"
#include "bench/run/supervised_block.h"

namespace vsi::bench::cli {

Scenario subcommand_scenario(const CLI::App& sub, const std::string& file) {
  if (sub.count("--scenario") == 0) return default_scenario();
  return load_scenario(file);
}

void add_block_options(CLI::App& sub, BlockSource& block) {
  CLI::Option* library = sub.add_option(
      "--library", block.library,
      "take the block's parameters from this block library (simuser or IEEE/CIGRE model), as "
      "a run of it would");
  CLI::Option* fmu =
      sub.add_option("--fmu", block.fmu,
                     "take the block's parameters from this FMU's start values (FMI 3.0 or 2.0); "
                     "a scenario's [block] section overrides them")
          ->excludes(library);
  // With --fmu already excluding --library, this leaves at most one source for the block.
  add_pil_options(sub, block, {library, fmu});
}

void check_outputs(const CLI::App& sub, const std::vector<NamedOutput>& outputs,
                   const std::string& scenario_file, const BlockSource& block) {
  Preflight files(sub);
  files.input("--scenario", "the scenario", scenario_file);
  files.block(block);
  for (const auto& [name, path] : outputs) files.output(name, path);
  files.check();
}

void bind_block(const CLI::App& sub, const BlockSource& block, Scenario& sc) {
  // Without a block option the scenario stays as loaded. The options exclude each other, so the
  // sum is 0 or, with --fmu alone, 0 + 1 + 0 = 1.
  if (sub.count("--library") + sub.count("--fmu") + sub.count("--pil") == 0) return;
  bind_instance_parameters(block, sc);
}

}  // namespace vsi::bench::cli
