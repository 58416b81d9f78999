// The ngspice engine: the bridge, the LC filter and the load as an ngspice circuit, co-simulated
// with the block through ngspice's shared library (bench/ngspice). The netlist names what the
// engine relies on (see bench/ngspice/netlist.h); the scenario's filter values reach it as
// .param L, rL and C, and its load (R and the load_R events) as the conductance on Vload.
#pragma once

#include <string>

#include "bench/engine/engine.h"
#include "bench/ngspice/netlist.h"

namespace vsi::bench {

class NgspiceEngine : public Engine {
 public:
  // Reads and checks the netlist (options.netlist: a file, or a shipped netlist's name).
  // Throws vsi::bench::ngspice::NetlistError.
  explicit NgspiceEngine(const EngineOptions& options);
  // Throws vsi::bench::ngspice::NetlistError when the netlist cannot take the scenario (or ngspice
  // cannot load it), vsi::bench::ngspice::SpiceError when ngspice fails during the run.
  void run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) override;

  const ngspice::Deck& deck() const { return deck_; }

 private:
  ngspice::Deck deck_;
  std::string log_path_;
  bool verbose_ = false;
};

}  // namespace vsi::bench
