#include "bench/engine/ngspice_engine.h"

#include <fmt/format.h>

#include <cmath>

#include "bench/ngspice/cosim.h"
#include "bench/protocol/host_protocol.h"

namespace vsi::bench {
namespace {

double conductance(double R) {
  return std::isinf(R) ? 0.0 : 1.0 / R;
}

}  // namespace

NgspiceEngine::NgspiceEngine(const EngineOptions& options)
    : deck_(options.deck ? *options.deck : ngspice::resolve_netlist(options.netlist)),
      log_path_(options.log_path),
      verbose_(options.verbose) {}

void NgspiceEngine::run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) {
  std::size_t load_events = 0;
  for (const Event& e : sc.events) load_events += e.kind == EventKind::kLoadR ? 1 : 0;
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
  config.deck.params = {{"L", sc.L}, {"rL", sc.rL}, {"C", sc.C}};
  config.dt = sc.dt;
  config.points = static_cast<std::int64_t>(step_count(sc));
  config.initial = {0.0, conductance(initial_operating_point(sc).load_R)};
  config.log_path = log_path_;
  config.verbose = verbose_;

  // The same protocol as every engine; ngspice advances the circuit between
  // the grid points it hands over.
  HostProtocol protocol(sc, block, recorder);
  ngspice::run(config, [&](const ngspice::Sample& x) {
    if (static_cast<std::uint64_t>(x.k) != protocol.step()) {
      throw EngineError(fmt::format("ngspice handed over grid point {} where step {} was due", x.k,
                                    protocol.step()));
    }
    protocol.begin_step();
    const double u = protocol.call(x.vc, x.iL, x.io);
    return ngspice::Drive{u, conductance(protocol.operating_point().load_R)};
  });
}

}  // namespace vsi::bench
