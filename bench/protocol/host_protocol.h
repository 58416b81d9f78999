// The host protocol: what a host does at every step besides advancing the
// power stage. At step k, t_k = k·dt, for k = 0 .. step_count(sc) − 1:
//
//   1. apply the scenario's events scheduled at step k (bench/scenario),
//   2. give the block in = [fr, vref(t_k), fs, Vdc, vc(t_k), iL(t_k)] and
//      call it once: out = [PWM1, PWM2, uk, rd, vk, ek],
//   3. push the step's Sample to the recorder,
//   4. hand back the bridge voltage u = Vdc·(PWM1 − PWM2) that the plant
//      holds over [t_k, t_k + dt).
//
// vref(t_k) = amplitude·sin(ω·t_k), ω = 2π·fr, from a phasor rotated by ω·dt
// per step and re-anchored to the exact sin and cos of ω·t_k every kAnchor
// steps and wherever the operating point changes, so it is exact to a few
// roundings without a sin() per step. Every engine takes vref from here.
//
// An engine is then "protocol step, plant advance":
//   HostProtocol p(sc, block, recorder);
//   while (!p.done()) {
//     if (p.begin_step()) { ...the load changed: update the plant... }
//     const double u = p.call(vc, iL, io);   // the plant state at t_k
//     ...advance the plant over dt under u...
//   }
// An engine whose plant is a plain step function lets the protocol run the
// steps up to the next change in one loop (run_span), the same step in a
// tighter loop: the recorder's row and the block's entry stay at hand.
// The block is called only from the thread that drives the protocol.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/record/sink.h"
#include "bench/scenario/scenario.h"
#include "block/contract.h"
#include "block/simuser.h"
#include "host/block_handle.h"

namespace vsi::bench {

class HostProtocol {
 public:
  // Steps between re-anchorings of the reference phasor.
  static constexpr std::uint64_t kAnchor = 1024;

  HostProtocol(const Scenario& sc, host::BlockHandle block, Recorder& recorder);

  // Starts step k: applies the events scheduled there. True when the
  // operating point changed (an event took effect at this step).
  bool begin_step() {
    if (k_ != next_change_) [[likely]]
      return false;
    return change();
  }

  // The block's call at t_k with the plant state at t_k, and the push of
  // the step's sample; moves on to step k + 1. Returns the bridge voltage
  // to hold over [t_k, t_k + dt).
  double call(double vc, double il, double io) {
    in_[kInVc] = vc;
    in_[kInIl] = il;
    return call(io);
  }

  // The same, for an engine that keeps the plant state in the call's own
  // inputs (vc() and il() below) and advances it there.
  double call(double io) {
    const double u = step_into(block_, recorder_.filling(), recorder_.filling().size, io);
    recorder_.push_row();
    return u;
  }

  // Steps from this one up to the next change of the operating point, the
  // end of the run or the end of the recorder's chunk, whichever comes
  // first (at least one step; call begin_step() before). Each is the call
  // above with io = plant.load_current(vc) and then
  // plant.advance(il, vc, u) on the state in vc() and il(). A library
  // module's entry is called directly, any other block through its handle.
  template <typename Plant>
  void run_span(const Plant& plant) {
    if (const SimuserFn entry = block_.simuser_entry()) {
      span(entry, plant);
    } else {
      span(block_, plant);
    }
  }

  // The plant state the next call is given: vc = in[4], iL = in[5]. An
  // engine may keep its state right there; one copy of it, rather than a
  // copy per step, also spares the processor a store and a reload.
  double& vc() { return in_[kInVc]; }
  double& il() { return in_[kInIl]; }

  // The step the next call is for.
  std::uint64_t step() const { return k_; }
  std::uint64_t steps() const { return steps_; }
  bool done() const { return k_ >= steps_; }
  // The operating point of the current step (after begin_step()).
  const OperatingPoint& operating_point() const { return op_; }

 private:
  // Applies the events due at step k_, re-anchors the phasor, and finds
  // the next step where either happens again.
  bool change();

  // The protocol's step k, recorded in row `row` of chunk c: the call at
  // t_k (vref from the phasor, the plant state already in in_[kInVc], in_[kInIl]),
  // the sample, the phasor rotated to t_{k+1}. Returns the bridge voltage.
  template <typename Block>
  [[gnu::always_inline]] double step_into(const Block& block, Chunk& c, std::size_t row,
                                          double io) {
    const double t = static_cast<double>(k_) * dt_;
    const double vref = op_.amplitude * ph_s_;
    in_[kInVref] = vref;
    block(t, dt_, in_, out_);
    c.col[kT][row] = t;
    c.col[kVref][row] = vref;
    c.col[kVc][row] = in_[kInVc];
    c.col[kIl][row] = in_[kInIl];
    c.col[kIo][row] = io;
    for (std::size_t j = 0; j < kOutputCount; ++j) c.col[kFirstOutput + j][row] = out_[j];
    c.col[kVdc][row] = op_.vdc;
    const double next_s = ph_s_ * rot_c_ + ph_c_ * rot_s_;
    ph_c_ = ph_c_ * rot_c_ - ph_s_ * rot_s_;
    ph_s_ = next_s;
    ++k_;
    return op_.vdc * (out_[kOutPwm1] - out_[kOutPwm2]);
  }

  template <typename Block, typename Plant>
  void span(const Block& block, const Plant& plant) {
    Chunk& c = recorder_.filling();
    const std::size_t first = c.size;
    const std::uint64_t end = std::min({next_change_, steps_, k_ + recorder_.room()});
    const auto rows = static_cast<std::size_t>(end - k_);
    for (std::size_t row = first; row < first + rows; ++row) {
      const double u = step_into(block, c, row, plant.load_current(in_[kInVc]));
      plant.advance(in_[kInIl], in_[kInVc], u);
    }
    recorder_.push_rows(rows);
  }

  host::BlockHandle block_;
  Recorder& recorder_;
  double dt_;
  std::uint64_t steps_;
  double w_;              // ω = 2π·fr
  double rot_c_, rot_s_;  // cos and sin of ω·dt
  double ph_c_ = 0.0, ph_s_ = 0.0;
  std::vector<ScheduledEvent> events_;
  std::size_t next_event_ = 0;
  OperatingPoint op_;
  std::uint64_t k_ = 0;
  std::uint64_t next_change_ = 0;
  double in_[kInputCount] = {};
  double out_[kOutputCount] = {};
};

}  // namespace vsi::bench
