// The engine seam: whatever advances the power stage and calls the block.
//
// Contract every engine keeps: the host protocol of bench/protocol, driven
// once per step k = 0 .. step_count(sc) − 1 with the plant state at t_k
// (vc, iL, io), the bridge voltage it returns held over [t_k, t_k + dt)
// and the plant advanced to t_{k+1}. The protocol applies the events,
// computes vref, calls the block and pushes one Sample per step to the
// Recorder. The caller runs recorder.begin() before and recorder.end()
// after run(). Errors are reported by throwing EngineError (or another
// RunFailed or BadInput error).
//
// An engine's unit owns everything about it: its Engine, its EngineSettings (the options it
// declares on a command line, their checks, the files they name, what of them decides a row)
// and its EngineInfo, which is one line of the table in bench/engine/registry.cpp. Nothing
// outside that unit names an engine's options.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/errors/errors.h"
#include "bench/record/sink.h"
#include "bench/scenario/scenario.h"
#include "host/block_handle.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace vsi::bench {

// An engine that failed during a run.
class EngineError : public RunFailed {
 public:
  using RunFailed::RunFailed;
};

// --engine NAME names no engine.
class UnknownEngineError : public BadInput {
 public:
  using BadInput::BadInput;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) = 0;
};

// Which command an engine declares its options on: a run (`vsibench`) or a sweep, whose
// workers run side by side and so keep no console log of their own.
enum class EngineUse { kRun, kSweep };

// An option an engine declared, and whether it works only with that engine (given with another
// one, it is refused: "--netlist works only with --engine ngspice").
struct EngineOption {
  CLI::Option* option = nullptr;
  bool only_this_engine = true;
};

// Where an engine's settings name files, for the command's checks before any work: what the
// engine reads (no output may replace it) and what it writes as it goes (a log, checked
// against the inputs and outputs).
class EngineFiles {
 public:
  virtual ~EngineFiles() = default;
  virtual void input(std::string role, const std::string& path) = 0;
  // `option` names the log in messages; "" writes none.
  virtual void log(const std::string& option, const std::string& path) = 0;
};

// One engine's settings: declared on a command line by the engine's own unit, checked once
// before any work (bad input before a child starts), and made into an engine for each run.
class EngineSettings {
 public:
  virtual ~EngineSettings() = default;
  // Declares the engine's options on `app` for `use`; parsing fills these settings.
  virtual std::vector<EngineOption> declare(CLI::App& /*app*/, EngineUse /*use*/) { return {}; }
  // For the engine chosen, after parsing: checks the settings and reads once what they name,
  // its files into `files`. Throws BadInput.
  virtual void check(EngineFiles& /*files*/) {}
  // An engine for one run, from the settings as checked. Throws BadInput for settings that
  // were never checked and do not hold.
  virtual std::unique_ptr<Engine> make() const = 0;
  // Every setting that decides a run's figures, as text for the sweep's fingerprint (files by
  // their content, not their names); settings that decide no figure (where a log goes) are
  // left out. "" for an engine with none.
  virtual std::string identity() const { return {}; }
  // Lines a run prints after its figures (which netlist ran, where the log went).
  virtual std::vector<std::string> summary() const { return {}; }
};

// An engine selectable with --engine NAME: one line of the table in bench/engine/registry.cpp.
struct EngineInfo {
  std::string_view name;
  std::string_view description;
  // Its settings at their defaults, before any option is declared or parsed.
  std::unique_ptr<EngineSettings> (*settings)();
};

std::span<const EngineInfo* const> engines();
inline constexpr std::string_view kDefaultEngine = "exact";

// The engine of that name; throws UnknownEngineError listing the known ones.
const EngineInfo& find_engine(std::string_view name);

// The engine a run uses, handed from the command line through every stage of the run.
struct EngineChoice {
  std::string name{kDefaultEngine};  // --engine NAME
  // Its settings, checked, where a command line gave them; null: the engine's defaults.
  std::shared_ptr<const EngineSettings> settings;

  // An engine for one run. Throws UnknownEngineError, or as the settings' make() throws.
  std::unique_ptr<Engine> make() const;
  // EngineSettings::identity() of the settings (of the defaults when there are none).
  std::string identity() const;
};

// The engine of that name at its defaults; throws UnknownEngineError listing the known ones.
std::unique_ptr<Engine> make_engine(std::string_view name);

}  // namespace vsi::bench
