// The ngspice engine: the bridge, the LC filter and the load as an ngspice circuit, co-simulated
// with the block through ngspice's shared library (bench/ngspice). The netlist names what the
// engine relies on (see bench/ngspice/netlist.h); the scenario's filter values reach it as
// .param L, rL and C, and its load (R and the load_R events) as the conductance on Vload.
//
// Its options, declared here: --netlist (a file or a shipped netlist), and for a run
// --ngspice-log (where ngspice's console output goes) and --verbose (a copy on stderr).
#pragma once

#include <memory>
#include <string>

#include "bench/engine/engine.h"
#include "bench/ngspice/netlist.h"

namespace vsi::bench {

class NgspiceEngine : public Engine {
 public:
  // `log_path`: where ngspice's console output goes ("" = nowhere); `verbose`: a copy on stderr.
  NgspiceEngine(ngspice::Deck deck, std::string log_path, bool verbose);
  // Throws vsi::bench::ngspice::NetlistError when the netlist cannot take the scenario (or ngspice
  // cannot load it), vsi::bench::ngspice::SpiceError when ngspice fails during the run.
  void run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) override;

 private:
  ngspice::Deck deck_;
  std::string log_path_;
  bool verbose_ = false;
};

class NgspiceSettings : public EngineSettings {
 public:
  std::string netlist;   // a netlist file or a shipped netlist's name ("" = "default")
  std::string log_path;  // where ngspice's console output goes ("" = nowhere)
  bool verbose = false;  // copy ngspice's console output to stderr as well

  std::vector<EngineOption> declare(CLI::App& app, EngineUse use) override;
  // Reads and checks the netlist once (a file with all it includes, or a shipped one): every
  // run of the command simulates that circuit. Throws vsi::bench::ngspice::NetlistError.
  void check(EngineFiles& files) override;
  std::unique_ptr<Engine> make() const override;
  // The netlist by content: the digest of every file it read (a shipped netlist's text for
  // one), in the order read, and of the expanded circuit handed to ngspice. Where the console
  // output goes decides no figure, so the log and --verbose are not in it.
  std::string identity() const override;
  std::vector<std::string> summary() const override;

 private:
  // The checked netlist, or the one `netlist` names read now.
  ngspice::Deck deck() const;

  std::shared_ptr<const ngspice::Deck> deck_;  // read by check()
};

// `--engine ngspice`, for the table of engines.
extern const EngineInfo kNgspiceEngine;

}  // namespace vsi::bench
