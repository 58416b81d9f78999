/*
 * Picks the built-in scenario or a file by whether --scenario was given, and puts a subcommand's
 * paths through one Preflight, whose check() comes after every path is added.
 */
#include "bench/cli/loop_command_common.h"

#include "bench/cli/preflight.h"

namespace vsi::bench::cli {

Scenario subcommand_scenario(const CLI::App& sub, const std::string& file) {
  if (sub.count("--scenario") == 0) return default_scenario();
  return load_scenario(file);
}

void check_outputs(const CLI::App& sub, const std::vector<NamedOutput>& outputs,
                   const std::string& scenario_file) {
  Preflight files(sub);
  files.input("--scenario", "the scenario", scenario_file);
  for (const auto& [name, path] : outputs) files.output(name, path);
  files.check();
}

}  // namespace vsi::bench::cli
