// The three files of a sweep's results (results.csv, results.json, sweep.html), made side by
// side from the rows (in memory or streamed from disk): after the runs, the sweep's only work
// that no worker shares.
#pragma once

#include <string>
#include <vector>

#include "bench/sweep/results.h"

namespace vsi::bench::sweep {

// The file names, in the order they are made.
const std::vector<std::string>& result_file_names();

// Writes the result files of `r` (whose rows have the layout `layout`) into `dir`, each on a
// thread of its own, streamed into a temporary file; all three are renamed into place once
// every one is complete, and on any error none is. Throws OutputError.
void write_result_files(const Results& r, const FigureLayout& layout, const std::string& dir);

}  // namespace vsi::bench::sweep
