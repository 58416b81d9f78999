/*
 * Puts the options of all engines on one command before it is known which engine will run, then
 * settles on one after parsing. The constructor keeps each engine's settings object beside the
 * options declared from it; choose() hands on the settings of the named engine and refuses options
 * that belong to another.
 */
#include "bench/cli/engine_options.h"

#include <fmt/format.h>

namespace vsi::bench::cli {

EngineOptions::EngineOptions(CLI::App& app, EngineUse use) {
  for (const EngineInfo* e : engines()) {
    std::shared_ptr<EngineSettings> settings = e->settings();
    std::vector<EngineOption> options = settings->declare(app, use);
    declared_.push_back({e, std::move(settings), std::move(options)});
  }
}

EngineChoice EngineOptions::choose(const std::string& name, EngineFiles& files) {
  const EngineInfo& chosen = find_engine(name);
  std::shared_ptr<EngineSettings> settings;
  for (const Declared& d : declared_) {
    // Matched by address, so find_engine must return an entry of the same table that engines()
    // lists.
    if (d.info == &chosen) {
      settings = d.settings;
      continue;
    }
    for (const EngineOption& o : d.options) {
      // An option not marked only_this_engine is let through, even when another engine declared
      // it.
      if (o.only_this_engine && o.option->count() != 0) {
        throw BadInput(
            fmt::format("{} works only with --engine {}", o.option->get_name(), d.info->name));
      }
    }
  }
  if (!settings) throw BadInput("--engine " + name + ": its options were not declared");
  settings->check(files);
  return {std::string(chosen.name), std::move(settings)};
}

std::vector<CLI::Option*> EngineOptions::options() const {
  std::vector<CLI::Option*> all;
  for (const Declared& d : declared_) {
    for (const EngineOption& o : d.options) all.push_back(o.option);
  }
  return all;
}

std::string engine_help() {
  std::string s = "simulation engine (default: " + std::string(kDefaultEngine) + "):";
  for (const EngineInfo* e : engines()) s += fmt::format("\n  {}: {}", e->name, e->description);
  return s;
}

}  // namespace vsi::bench::cli
