// What vsibench analyse and vsibench design share: the scenario they work
// on, the block whose parameters they take (a run's block options), and the
// checks of their output paths.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bench/cli/block_options.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench::cli {

// One output of a subcommand: the option's name and the path given ("" if not).
using NamedOutput = std::pair<std::string, std::string>;

// The scenario of a subcommand's --scenario option (its name checked by check_outputs): the file,
// or the built-in default when the option is not given. Throws BadInput.
Scenario subcommand_scenario(const CLI::App& sub, const std::string& file);

// Declares --library, --fmu, --pil, --pil-image and --gains on `sub`, into `block`: the block
// of a run's settings, with no library by default.
void add_block_options(CLI::App& sub, BlockSource& block);

// Output paths given must be non-empty, distinct, and none of them the
// scenario file or a file of the block. Throws BadInput naming the options.
void check_outputs(const CLI::App& sub, const std::vector<NamedOutput>& outputs,
                   const std::string& scenario_file, const BlockSource& block);

// With a block option given, `sc` takes the parameters of that block as a run does
// (bind_instance_parameters: a [block] section overrides them where the block takes
// parameters and is refused naming both values where it does not); without one, the
// contract's load values with the [block] section's values, as before.
void bind_block(const CLI::App& sub, const BlockSource& block, Scenario& sc);

}  // namespace vsi::bench::cli
