// The entry point a host simulator calls once per simulation step.
#pragma once

#include "block/export.h"

extern "C" {
// t: simulation time [s]; dt: step length [s];
// in:  [fr Hz, vref V, fs Hz, Vdc V, vc V, iL A], read only;
// out: [PWM1, PWM2, uk pu, rd pu, vk pu, ek pu], all six written.
VSI_EXPORT void simuser(double t, double dt, const double* in, double* out);
}

// Signature of simuser, for hosts that look it up by name.
using SimuserFn = void (*)(double, double, const double*, double*);
