// The options that choose the block a run or replay drives besides a
// library: --pil TARGET and --pil-image FILE (the block's firmware on a
// Cortex-M target under QEMU).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "bench/files/run_files.h"
#include "bench/run/bench_block.h"

namespace vsi::bench::cli {

// Declares --pil, --pil-image and --gains on `app`, into `block`; --pil excludes the given
// options (--library, --fmu), --gains excludes --pil-image.
void add_pil_options(CLI::App& app, BlockSource& block, std::vector<CLI::Option*> excluded);

// The firmware image as an input of the run, for the check that no output
// replaces it; throws BadInput for an empty name, --pil-image or --gains
// without --pil, or a design no image was built with.
std::vector<files::RunFile> pil_inputs(const CLI::App& app, const BlockSource& block);

}  // namespace vsi::bench::cli
