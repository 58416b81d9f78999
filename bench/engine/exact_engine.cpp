#include "bench/engine/exact_engine.h"

#include "bench/plant/zoh_plant.h"
#include "bench/protocol/host_protocol.h"

namespace vsi::bench {
namespace {

class ExactSettings : public EngineSettings {
 public:
  std::unique_ptr<Engine> make() const override { return std::make_unique<ExactEngine>(); }
};

}  // namespace

constinit const EngineInfo kExactEngine{
    "exact", "built-in exact zero-order-hold model of the bridge and LC filter",
    []() -> std::unique_ptr<EngineSettings> { return std::make_unique<ExactSettings>(); }};

// Protocol step, plant advance: the exact discretisation of the filter for
// the load in force, updated where an event changes the operating point.
void ExactEngine::run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) {
  HostProtocol protocol(sc, block, recorder);
  ZohPlant plant({sc.L, sc.rL, sc.C}, sc.dt);
  ZohStep m = plant.step_for(protocol.operating_point().load_R);
  // The state [iL, vc] starts at rest and lives in the protocol's inputs.
  while (!protocol.done()) {
    if (protocol.begin_step()) m = plant.step_for(protocol.operating_point().load_R);
    protocol.run_span(m);
  }
}

}  // namespace vsi::bench
