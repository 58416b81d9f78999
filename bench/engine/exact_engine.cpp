#include "bench/engine/exact_engine.h"

#include <cmath>
#include <numbers>

#include "bench/plant/zoh_plant.h"

namespace vsi::bench {

void ExactEngine::run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) {
  const double dt = sc.dt;
  const std::uint64_t steps = step_count(sc);
  const std::vector<ScheduledEvent> events = schedule(sc);
  ZohPlant plant({sc.L, sc.rL, sc.C}, dt);
  OperatingPoint op = initial_operating_point(sc);

  // The reference phasor is rotated by ω·dt per step and re-anchored to
  // the exact sin/cos of ω·t_k every kAnchor steps, so vref(t_k) is exact
  // to a few roundings without a sin() per step.
  constexpr std::uint64_t kAnchor = 1024;
  const double w = 2.0 * std::numbers::pi * sc.frequency;
  const double rot_c = std::cos(w * dt);
  const double rot_s = std::sin(w * dt);

  // The plant state [iL, vc] lives in in[5] and in[4] themselves: it is
  // exactly what the next call is given, and a single copy keeps the
  // compiler from shuffling it between registers and the stack.
  double in[6] = {sc.frequency, 0.0, sc.fs, op.vdc, 0.0, 0.0};
  Sample s{};
  std::size_t next_event = 0;
  std::uint64_t k = 0;
  while (k < steps) {
    while (next_event < events.size() && events[next_event].step <= k) {
      apply_event(op, events[next_event].event);
      ++next_event;
    }
    // A segment of constant operating point, within one anchor block.
    std::uint64_t seg_end = std::min(steps, (k / kAnchor + 1) * kAnchor);
    if (next_event < events.size()) seg_end = std::min(seg_end, events[next_event].step);

    const ZohStep m = plant.step_for(op.load_R);
    const double amp = op.amplitude;
    const double vdc = op.vdc;
    in[3] = vdc;
    s.vdc = vdc;
    double ph_s = std::sin(w * (static_cast<double>(k) * dt));
    double ph_c = std::cos(w * (static_cast<double>(k) * dt));
    for (; k < seg_end; ++k) {
      const double t = static_cast<double>(k) * dt;
      const double vref = amp * ph_s;
      in[1] = vref;
      block(t, dt, in, s.out);
      const double vc = in[4];
      const double il = in[5];
      s.t = t;
      s.vref = vref;
      s.vc = vc;
      s.il = il;
      s.io = vc * m.g;
      recorder.push(s);
      const double u = vdc * (s.out[0] - s.out[1]);
      in[5] = m.a11 * il + m.a12 * vc + m.b1 * u;
      in[4] = m.a21 * il + m.a22 * vc + m.b2 * u;
      const double next_s = ph_s * rot_c + ph_c * rot_s;
      ph_c = ph_c * rot_c - ph_s * rot_s;
      ph_s = next_s;
    }
  }
}

}  // namespace vsi::bench
