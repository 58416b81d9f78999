#include "bench/engine/ngspice_engine.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "bench/ngspice/cosim.h"

namespace vsi::bench {
namespace {

double conductance(double R) {
  return std::isinf(R) ? 0.0 : 1.0 / R;
}

}  // namespace

NgspiceEngine::NgspiceEngine(const EngineOptions& options)
    : deck_(ngspice::resolve_netlist(options.netlist)),
      log_path_(options.log_path),
      verbose_(options.verbose) {}

void NgspiceEngine::run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) {
  std::size_t load_events = 0;
  for (const Event& e : sc.events) load_events += e.kind == EventKind::kLoadR ? 1 : 0;
  if (!deck_.has_load_source && (!std::isinf(sc.load_R) || load_events > 0)) {
    throw ngspice::NetlistError(fmt::format(
        "netlist {} has no Vload source, so it cannot take the load of scenario {} ({}{}); give "
        "the netlist a Vload, or run a scenario with R = \"open\" and no load_R events (such as "
        "bench/ngspice/rectifier.toml)",
        deck_.origin, sc.source,
        std::isinf(sc.load_R) ? std::string("R open") : fmt::format("R = {:g} ohm", sc.load_R),
        load_events > 0 ? fmt::format(", {} load_R event(s)", load_events) : std::string()));
  }

  ngspice::Config config;
  config.deck = deck_;
  config.deck.params = {{"L", sc.L}, {"rL", sc.rL}, {"C", sc.C}};
  config.dt = sc.dt;
  config.points = static_cast<std::int64_t>(step_count(sc));
  OperatingPoint op = initial_operating_point(sc);
  config.initial = {0.0, conductance(op.load_R)};
  config.log_path = log_path_;
  config.verbose = verbose_;

  const std::vector<ScheduledEvent> events = schedule(sc);
  std::size_t next_event = 0;
  const double w = 2.0 * std::numbers::pi * sc.frequency;
  double in[6] = {sc.frequency, 0.0, sc.fs, op.vdc, 0.0, 0.0};
  Sample s{};
  ngspice::run(config, [&](const ngspice::Sample& x) {
    const auto k = static_cast<std::uint64_t>(x.k);
    while (next_event < events.size() && events[next_event].step <= k) {
      apply_event(op, events[next_event].event);
      ++next_event;
    }
    const double vref = op.amplitude * std::sin(w * x.t);
    in[1] = vref;
    in[3] = op.vdc;
    in[4] = x.vc;
    in[5] = x.iL;
    block(x.t, sc.dt, in, s.out);
    s.t = x.t;
    s.vref = vref;
    s.vc = x.vc;
    s.il = x.iL;
    s.io = x.io;
    s.vdc = op.vdc;
    recorder.push(s);
    return ngspice::Drive{op.vdc * (s.out[0] - s.out[1]), conductance(op.load_R)};
  });
}

}  // namespace vsi::bench
