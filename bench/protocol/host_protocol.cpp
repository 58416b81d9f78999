/*
 * Prepares the state a run steps through and does the occasional work between the header's fast
 * steps: applying due events and re-anchoring the reference phasor. Since next_change_ starts at
 * 0, the first begin_step lands in change, which gives the phasor its first value.
 */
#include "bench/protocol/host_protocol.h"

#include <algorithm>
#include <numbers>

#include "bench/math/math.h"

namespace vsi::bench {

HostProtocol::HostProtocol(const Scenario& sc, host::BlockHandle block, Recorder& recorder)
    : block_(block),
      recorder_(recorder),
      dt_(sc.dt),
      steps_(step_count(sc)),
      w_(2.0 * std::numbers::pi * sc.frequency),
      rot_c_(math::cos(w_ * sc.dt)),
      rot_s_(math::sin(w_ * sc.dt)),
      events_(schedule(sc)),
      op_(initial_operating_point(sc)) {
  in_[kInFr] = sc.frequency;
  in_[kInFs] = sc.fs;
  in_[kInVdc] = op_.vdc;
}

bool HostProtocol::change() {
  bool changed = false;
  while (next_event_ < events_.size() && events_[next_event_].step <= k_) {
    apply_event(op_, events_[next_event_].event);
    ++next_event_;
    changed = true;
  }
  in_[kInVdc] = op_.vdc;
  const double angle = w_ * (static_cast<double>(k_) * dt_);
  ph_s_ = math::sin(angle);
  ph_c_ = math::cos(angle);
  // The next multiple of kAnchor strictly after k_: step 0 gives 1024, and so does step 1000.
  next_change_ = (k_ / kAnchor + 1) * kAnchor;
  if (next_event_ < events_.size()) {
    next_change_ = std::min(next_change_, events_[next_event_].step);
  }
  return changed;
}

}  // namespace vsi::bench
