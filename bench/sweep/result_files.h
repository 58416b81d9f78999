// The three files of a sweep's results (results.csv, results.json, sweep.html) as text, made
// side by side: after the runs, the sweep's only work that no worker shares.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/sweep/results.h"

namespace vsi::bench::sweep {

// The file names, in the order result_files() gives them.
const std::vector<std::string>& result_file_names();

// {name, text} of each result file of `r`; the texts are made on threads of their own.
std::vector<std::pair<std::string, std::string>> result_files(const Results& r);

}  // namespace vsi::bench::sweep
