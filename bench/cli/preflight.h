// The checks of a command's options and files before any work, one set of rules for run,
// replay, sweep, sweep-merge, analyse and design:
//   names    a file option given with an empty name is refused;
//   engine   an unknown engine is refused, an engine's own options work only with it, and the
//            engine chosen checks its settings once (the ngspice netlist read), its files
//            among the inputs and logs and the settings handed to every run;
//   files    every output is resolved as the system resolves it when it is written (links,
//            "..", folders that do not exist yet and are made for it), and none may be an
//            input or another output, a folder, a special file or links in circles.
// All of it before anything is created.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "bench/cli/block_options.h"
#include "bench/cli/engine_options.h"
#include "bench/engine/engine.h"
#include "bench/files/run_files.h"

namespace vsi::bench::cli {

class Preflight {
 public:
  // `app`: where the options were declared, to tell options given from defaults.
  explicit Preflight(const CLI::App& app) : app_(app) {}

  // An input named by `option` (or a positional argument, for `option` without "--"), what it
  // is to the user in messages. An empty path is no input.
  Preflight& input(const std::string& option, std::string role, const std::string& path);
  // Inputs described elsewhere (a firmware image): each with its role.
  Preflight& inputs(const std::vector<files::RunFile>& more);
  // The block a run or replay drives: --library, --fmu, or --pil with its firmware image.
  Preflight& block(const BlockSource& block);
  // An output named by `option`; "" writes nothing.
  Preflight& output(const std::string& option, const std::string& path);
  // A log named by `option`, written by the engine as it goes rather than as an output file:
  // checked against the inputs and outputs only.
  Preflight& log(const std::string& option, const std::string& path);
  // Outputs named `names` in the folder `dir` of `option`, made when missing: returns the
  // folder where they are to be made and written (as the system resolves `dir` where it has
  // "..", else `dir` itself).
  std::string outputs_in(const std::string& option, const std::string& dir,
                         const std::vector<std::string>& names);
  // The engine `name` chosen among `options` into `chosen`, its settings checked once and the
  // files they name added as inputs and logs (EngineOptions::choose).
  Preflight& engine(const std::string& name, EngineOptions& options, EngineChoice& chosen);

  // Refuses an output that is an input or another output, or that cannot be written. Throws
  // BadInput (a clash) or OutputError (a folder or special file in an output's place).
  void check() const;

 private:
  bool given(const std::string& option) const;
  void name_given(const std::string& option, const std::string& path) const;

  const CLI::App& app_;
  std::vector<files::RunFile> inputs_, outputs_, logs_;
};

}  // namespace vsi::bench::cli
