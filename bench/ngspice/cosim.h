// The power stage as an ngspice circuit, co-simulated with a controller on a fixed time grid.
//
// ngspice (its shared library) owns the transient loop. Through its synchronisation callbacks
// the co-simulation makes the circuit solver place an accepted time point at every multiple
// t_k = k*dt of the grid and never step across one. At each accepted grid point, and only
// there, it hands the circuit state to the controller; the drive that the controller returns
// (the bridge voltage and the load conductance) is what the circuit's two external sources
// hold over [t_k, t_k + dt). Rejected steps and intermediate time points that the solver
// needs for convergence or accuracy never reach the controller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bench/ngspice/netlist.h"

namespace vsi::bench::ngspice {

// The circuit at an accepted grid point t = k*dt.
struct Sample {
  std::int64_t k = 0;
  double t = 0.0;   // k*dt exactly [s]
  double vc = 0.0;  // v(vc) [V]
  double iL = 0.0;  // current through Lf [A]
  double io = 0.0;  // current through Vio, into the load [A]
};

// What the external sources hold from a grid point up to the next one.
struct Drive {
  double v_bridge = 0.0;  // Vbridge [V]
  double g_load = 0.0;    // Vload, the load conductance 1/R [S]; 0 is an open circuit
};

struct Config {
  Deck deck;                // the checked netlist, see netlist.h
  double dt = 1e-6;         // grid step [s]
  std::int64_t points = 0;  // grid points k = 0 .. points-1 reach the controller
  Drive initial;            // held while ngspice computes the operating point at t = 0
  std::string log_path;     // ngspice's console output is appended here ("" = dropped)
  bool verbose = false;     // also copy the console output to stderr
};

// How the solver got there: every accepted time point, the grid points among them, the steps
// it threw away, and how often the drive changed at a grid point.
struct Stats {
  std::int64_t grid_points = 0;
  std::int64_t accepted_points = 0;
  std::int64_t rejected_steps = 0;
  std::int64_t source_steps = 0;
};

// Called once per grid point, in order k = 0, 1, ..., points-1.
using Controller = std::function<Drive(const Sample&)>;

// Runs the transient analysis of `config.deck` from its operating point at t = 0 and drives it
// from `controller`. Throws NetlistError for netlist errors and SpiceError for failures that
// ngspice reports (its messages included); rethrows whatever `controller` throws, after ngspice has
// been stopped. ngspice is one instance per process: runs from several threads are served one
// after the other, and a run started from inside `controller` throws.
Stats run(const Config& config, const Controller& controller);

// The version banner of the linked ngspice library, e.g. "ngspice-39".
std::string library_version();

}  // namespace vsi::bench::ngspice
