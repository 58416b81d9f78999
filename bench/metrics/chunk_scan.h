// The one pass over a chunk's columns that every run makes for the figures
// that are reductions of its samples: the peaks of |iL| and |vc|, the range
// of the modulation index unk = uk·Vbase/Vdc, the cheap finiteness test of
// the watched signals and unk (bench/metrics/finite_watch.h) and the test
// that the gates are switch states (bench/metrics/gate_watch.h). Each column
// is loaded once for all of them.
//
// Each reduction's result does not depend on the order of its terms, so the
// pass runs four lanes at a time (two without AVX) and still gives exactly
// what the scalar form gives: extremes skip NaN as `x > m ? x : m` does, and
// the finiteness test only asks whether a sum is finite.
//
// (The lost-control watch's |unk| is |Vbase/Vdc| times the largest |uk|, as the watch defines
// it: rounding keeps the order of magnitudes, so it is the largest |unk| itself.)
#pragma once

#include <cstddef>

#include "bench/record/sink.h"

namespace vsi::bench {

struct ChunkScan {
  // Running over the run: the largest |iL| and |vc|, the range of unk.
  double peak_il = 0.0, peak_vc = 0.0;
  double unk_min = 0.0, unk_max = 0.0;
  // Of the last chunk scanned. `maybe_not_finite`: some watched sample or unk is NaN or
  // infinite, or finite ones summed past the largest double (the exact scan tells which).
  // `gates_off_grid`: some finite PWM1 or PWM2 is neither 0 nor 1.
  bool maybe_not_finite = false;
  bool gates_off_grid = false;
  // The chunk's largest |unk|, as |Vbase/Vdc|·max |uk| over each run of equal Vdc (NaN
  // skipped), for the lost-control watch.
  double unk_magnitude = 0.0;
};

// True when the gate x is finite and neither 0 nor 1: a state no bridge has.
inline bool off_grid(double x) {
  return x != 0.0 && x != 1.0 && x - x == 0.0;
}

// Scans chunk `c` into `s`, with the instance's voltage base `vbase`.
void scan_chunk(const Chunk& c, double vbase, ChunkScan& s);

}  // namespace vsi::bench
