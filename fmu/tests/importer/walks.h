// The test importer's call sequences ("walks"), each a small master that
// drives an FMU binary through one driver and compares what it computes
// with the block core run alone. A walk returns its failures, one per
// line; empty means it passed. The Linux tests and the Windows importer
// under Wine run the same walks.
#pragma once

#include <string>
#include <vector>

#include "fmu/tests/importer/driver.h"

namespace vsi::fmu::testing {

struct Walk {
  const char* name;
  int version;  // 0: both FMI versions, else only 3 or 2
  std::string (*run)(Driver& d);
};

// Every walk, in a fixed order.
const std::vector<Walk>& walks();

}  // namespace vsi::fmu::testing
