#include "bench/cli/loop_command_common.h"

#include "bench/cli/command.h"
#include "bench/errors/errors.h"

namespace vsi::bench::cli {

Scenario subcommand_scenario(const CLI::App& sub, const std::string& file) {
  if (sub.count("--scenario") == 0) return default_scenario();
  if (file.empty()) throw BadInput("--scenario: empty file name");
  return load_scenario(file);
}

void check_outputs(const CLI::App& sub, const std::vector<NamedOutput>& outputs,
                   const std::string& scenario_file) {
  const bool scenario_given = sub.count("--scenario") != 0 && !scenario_file.empty();
  for (const auto& [name, path] : outputs) {
    if (sub.count(name) != 0 && path.empty()) throw BadInput(name + ": empty file name");
    if (!path.empty() && scenario_given && same_file(path, scenario_file)) {
      throw BadInput(name + " '" + path + "' is the scenario file; name another file");
    }
  }
  for (std::size_t a = 0; a < outputs.size(); ++a) {
    for (std::size_t b = a + 1; b < outputs.size(); ++b) {
      const auto& [name_a, file_a] = outputs[a];
      const auto& [name_b, file_b] = outputs[b];
      if (!file_a.empty() && !file_b.empty() && same_file(file_a, file_b)) {
        throw BadInput(name_a + " and " + name_b + " name the same file '" + file_a + "'");
      }
    }
  }
}

}  // namespace vsi::bench::cli
