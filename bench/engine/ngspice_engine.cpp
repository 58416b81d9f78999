/*
 * Runs a scenario on an ngspice circuit and turns command-line options into the engine that does
 * so. The settings are declared, parsed and then checked, which reads the netlist once; each
 * engine made afterwards gets its own copy of that deck. During a run ngspice owns the time loop:
 * it calls back at each grid point with the circuit's state, the host protocol passes that to the
 * block, and the bridge voltage and load conductance returned drive the circuit from there.
 */
#include "bench/engine/ngspice_engine.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cmath>

#include "bench/files/digest.h"
#include "bench/ngspice/cosim.h"
#include "bench/protocol/host_protocol.h"
#include "bench/text/printable.h"

namespace vsi::bench {
namespace {

// An open load is an infinite R and becomes exactly 0; 20 ohm becomes 0.05 S.
double conductance(double R) {
  return std::isinf(R) ? 0.0 : 1.0 / R;
}

}  // namespace

NgspiceEngine::NgspiceEngine(ngspice::Deck deck, std::string log_path, bool verbose)
    : deck_(std::move(deck)), log_path_(std::move(log_path)), verbose_(verbose) {}

void NgspiceEngine::run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) {
  std::size_t load_events = 0;
  for (const Event& e : sc.events) load_events += e.kind == EventKind::kLoadR ? 1 : 0;
  // Load events count even when the run starts open, since a later one would need the source as
  // well. The check comes before ngspice is started.
  if (!deck_.has_load_source && (!std::isinf(sc.load_R) || load_events > 0)) {
    throw ngspice::NetlistError(fmt::format(
        "netlist {} has no Vload source, so it cannot take the load of scenario {} ({}{}); give "
        "the netlist a Vload, or run a scenario with R = \"open\" and no load_R events (such as "
        "examples/rectifier.toml)",
        deck_.origin, sc.source,
        std::isinf(sc.load_R) ? std::string("R open") : fmt::format("R = {:g} ohm", sc.load_R),
        load_events > 0 ? fmt::format(", {} load_R event(s)", load_events) : std::string()));
  }

  ngspice::Config config;
  config.deck = deck_;
  // Changes this run's copy only; deck_ stays as it was checked.
  config.deck.params = {{"L", sc.L}, {"rL", sc.rL}, {"C", sc.C}};
  config.dt = sc.dt;
  config.points = static_cast<std::int64_t>(step_count(sc));
  // The same pair the callback returns, bridge voltage and load conductance: {0, 0.05} for a start
  // at 20 ohm.
  config.initial = {0.0, conductance(initial_operating_point(sc).load_R)};
  config.log_path = log_path_;
  config.verbose = verbose_;

  // The same protocol as every engine; ngspice advances the circuit between
  // the grid points it hands over.
  HostProtocol protocol(sc, block, recorder);
  ngspice::run(config, [&](const ngspice::Sample& x) {
    // The block keeps state from call to call, so a repeated or skipped grid point would shift
    // every later step; the run stops instead. A negative k turns into a huge unsigned number and
    // fails here too.
    if (static_cast<std::uint64_t>(x.k) != protocol.step()) {
      throw EngineError(fmt::format("ngspice handed over grid point {} where step {} was due", x.k,
                                    protocol.step()));
    }
    // Events due at this step apply before the block is called, so it sees the new operating point
    // and the conductance returned below is already the changed one. x.io still belongs to the
    // load before the change.
    protocol.begin_step();
    const double u = protocol.call(x.vc, x.iL, x.io);
    return ngspice::Drive{u, conductance(protocol.operating_point().load_R)};
  });
}

// The options write straight into these members, so this object must outlive the parsing.
std::vector<EngineOption> NgspiceSettings::declare(CLI::App& app, EngineUse use) {
  if (use == EngineUse::kSweep) {
    return {
        {app.add_option("--netlist", netlist, "with --engine ngspice: the power stage's netlist")}};
  }
  // Set before the option is added, so that the help shows it as the default. A sweep has returned
  // by now and keeps the path empty, which means no log.
  log_path = "ngspice.log";
  CLI::Option* netlist_opt =
      app.add_option("--netlist", netlist,
                     "with --engine ngspice: the power stage's netlist, a file or a shipped one "
                     "(default, rectifier); default: default");
  CLI::Option* log_opt =
      app.add_option("--ngspice-log", log_path,
                     "with --engine ngspice: where ngspice's console output goes")
          ->capture_default_str();
  CLI::Option* verbose_opt = app.add_flag(
      "--verbose", verbose, "with --engine ngspice: show ngspice's console output on stderr too");
  // --verbose with another engine has nothing to show, and is let be.
  return {{netlist_opt}, {log_opt}, {verbose_opt, false}};
}

void NgspiceSettings::check(EngineFiles& files) {
  files.log("--ngspice-log", log_path);
  deck_ = std::make_shared<const ngspice::Deck>(ngspice::resolve_netlist(netlist));
  for (std::size_t i = 0; i < deck_->files.size(); ++i) {
    // A shipped netlist's text has no file that an output could overwrite.
    if (!deck_->files[i].on_disk) continue;
    files.input(i == 0 ? "the netlist" : "a file the netlist includes", deck_->files[i].path);
  }
}

ngspice::Deck NgspiceSettings::deck() const {
  // Without check() the netlist is read anew on each call and may throw, which lets make() and
  // identity() work on settings left at their defaults.
  return deck_ ? *deck_ : ngspice::resolve_netlist(netlist);
}

std::unique_ptr<Engine> NgspiceSettings::make() const {
  return std::make_unique<NgspiceEngine>(deck(), log_path, verbose);
}

std::string NgspiceSettings::identity() const {
  const ngspice::Deck d = deck();
  std::string id = "netlist files:";
  for (const ngspice::NetlistFile& f : d.files) id += " " + f.digest;
  std::string circuit = d.title + "\n";
  // The line ends keep boundaries in the digest: "ab", "c" differs from "a", "bc".
  for (const std::string& line : d.lines) circuit += line + "\n";
  return id + "\ncircuit: " + files::digest_bytes(circuit);
}

std::vector<std::string> NgspiceSettings::summary() const {
  std::vector<std::string> lines;
  if (deck_) lines.push_back("netlist: " + printable_name(deck_->choice));
  if (!log_path.empty()) lines.push_back("ngspice's output: " + printable_name(log_path));
  return lines;
}

constinit const EngineInfo kNgspiceEngine{
    "ngspice",
    "the bridge, filter and load as an ngspice circuit (--netlist), co-simulated through "
    "ngspice's shared library",
    []() -> std::unique_ptr<EngineSettings> { return std::make_unique<NgspiceSettings>(); }};

}  // namespace vsi::bench
