// Walks that step an FMU as third-party importers do (stepping.cpp).
#pragma once

#include <string>

#include "fmu/tests/importer/driver.h"

namespace vsi::fmu::testing {

// t += h from 0 to 0.3 s, the last step clipped to the stop time (at H = 1 us
// and 10 us), or lengthened to land on it (H = 1 us).
std::string stepping_adds_and_clips(Driver& d);
// The compliance checker's default step, (stop - start)/500.
std::string stepping_checker_default(Driver& d);
// t += h from a start time of 10 s.
std::string stepping_from_ten_seconds(Driver& d);
// Steps of 1.5*dt: points off the block's grid every other step.
std::string stepping_one_and_a_half_dt(Driver& d);
// 10^7 steps of t += h, 10 s of simulated time.
std::string stepping_ten_million(Driver& d);

}  // namespace vsi::fmu::testing
