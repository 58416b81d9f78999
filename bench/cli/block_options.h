// The options that choose the block a run or replay drives besides a
// library: --pil TARGET and --pil-image FILE (the block's firmware on a
// Cortex-M target under QEMU).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "bench/files/run_files.h"

namespace vsi::bench::cli {

struct PilArgs {
  std::string target;  // --pil
  std::string image;   // --pil-image
};

// Declares --pil and --pil-image on `app`; --pil excludes the given options
// (--library, --fmu).
void add_pil_options(CLI::App& app, PilArgs& pil, std::vector<CLI::Option*> excluded);

// The firmware image as an input of the run, for the check that no output
// replaces it; throws BadInput for an empty name or --pil-image without --pil.
std::vector<files::RunFile> pil_inputs(const CLI::App& app, const PilArgs& pil);

}  // namespace vsi::bench::cli
