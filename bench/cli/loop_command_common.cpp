#include "bench/cli/loop_command_common.h"

#include "bench/errors/errors.h"
#include "bench/files/run_files.h"

namespace vsi::bench::cli {

Scenario subcommand_scenario(const CLI::App& sub, const std::string& file) {
  if (sub.count("--scenario") == 0) return default_scenario();
  if (file.empty()) throw BadInput("--scenario: empty file name");
  return load_scenario(file);
}

void check_outputs(const CLI::App& sub, const std::vector<NamedOutput>& outputs,
                   const std::string& scenario_file) {
  std::vector<files::RunFile> outs;
  for (const auto& [name, path] : outputs) {
    if (sub.count(name) != 0 && path.empty()) throw BadInput(name + ": empty file name");
    outs.push_back({name, path});
  }
  const bool scenario_given = sub.count("--scenario") != 0 && !scenario_file.empty();
  files::check_run_files({{"the scenario", scenario_given ? scenario_file : ""}}, outs);
}

}  // namespace vsi::bench::cli
