// What vsibench analyse and vsibench design share: the scenario they work
// on and the checks of their output paths.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bench/scenario/scenario.h"

namespace vsi::bench::cli {

// One output of a subcommand: the option's name and the path given ("" if not).
using NamedOutput = std::pair<std::string, std::string>;

// The scenario of a subcommand's --scenario option (its name checked by check_outputs): the file,
// or the built-in default when the option is not given. Throws BadInput.
Scenario subcommand_scenario(const CLI::App& sub, const std::string& file);

// Output paths given must be non-empty, distinct, and none of them the
// scenario file. Throws BadInput naming the options.
void check_outputs(const CLI::App& sub, const std::vector<NamedOutput>& outputs,
                   const std::string& scenario_file);

}  // namespace vsi::bench::cli
