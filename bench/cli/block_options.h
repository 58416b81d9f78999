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
  std::string gains;   // --gains: the image the build made with this design
};

// Declares --pil, --pil-image and --gains on `app`; --pil excludes the given
// options (--library, --fmu), --gains excludes --pil-image.
void add_pil_options(CLI::App& app, PilArgs& pil, std::vector<CLI::Option*> excluded);

// The firmware image as an input of the run, for the check that no output
// replaces it; throws BadInput for an empty name, --pil-image or --gains
// without --pil, or a design no image was built with.
std::vector<files::RunFile> pil_inputs(const CLI::App& app, const PilArgs& pil);

// The firmware image `pil` names for `target` (the build's, the designed
// one of --gains, or --pil-image), as pil_image_of gives it.
std::string pil_image_for(const PilArgs& pil, const std::string& target);

}  // namespace vsi::bench::cli
