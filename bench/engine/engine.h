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
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/errors/errors.h"
#include "bench/ngspice/netlist.h"
#include "bench/record/sink.h"
#include "bench/scenario/scenario.h"
#include "host/block_handle.h"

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

// Settings that only some engines use; the others ignore them.
struct EngineOptions {
  std::string netlist;  // ngspice: a netlist file or a shipped netlist's name ("" = "default")
  // ngspice: that netlist, read and checked once before any run (else read from `netlist`), so
  // that every run of one command simulates the same circuit.
  std::shared_ptr<const ngspice::Deck> deck;
  std::string log_path;  // ngspice: where its console output goes ("" = nowhere)
  bool verbose = false;  // ngspice: copy its console output to stderr as well
};

// Engines selectable with --engine NAME. To add one, add an entry to the
// table in bench/engine/registry.cpp.
struct EngineInfo {
  std::string_view name;
  std::string_view description;
  std::unique_ptr<Engine> (*make)(const EngineOptions& options);
};

const std::vector<EngineInfo>& engines();
inline constexpr std::string_view kDefaultEngine = "exact";

// The engine of that name; throws UnknownEngineError listing the known ones.
const EngineInfo& find_engine(std::string_view name);

// The engine of that name; throws UnknownEngineError listing the known ones. An
// engine may check its options here (the ngspice engine reads its netlist).
std::unique_ptr<Engine> make_engine(std::string_view name, const EngineOptions& options = {});

}  // namespace vsi::bench
