// Every engine's options on one command: each engine's unit declares its own (bench/engine),
// and after parsing the engine chosen with --engine is checked and handed on with its settings.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "bench/engine/engine.h"

namespace vsi::bench::cli {

class EngineOptions {
 public:
  // Declares the options of every engine in the table on `app`, for `use`.
  EngineOptions(CLI::App& app, EngineUse use);

  // The engine `name` with its settings checked and its files into `files`. Throws
  // UnknownEngineError, BadInput for an option of another engine that was given ("--netlist
  // works only with --engine ngspice"), or as the engine's check throws.
  EngineChoice choose(const std::string& name, EngineFiles& files);

  // Every option the engines declared (a command that runs no engine excludes them).
  std::vector<CLI::Option*> options() const;

 private:
  struct Declared {
    const EngineInfo* info;
    std::shared_ptr<EngineSettings> settings;
    std::vector<EngineOption> options;
  };
  std::vector<Declared> declared_;
};

// The help of --engine: the default, then each engine with its description.
std::string engine_help();

}  // namespace vsi::bench::cli
