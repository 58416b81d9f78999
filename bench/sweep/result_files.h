// The four files of a sweep's results (results.csv, results.json, sweep.html, results.mat),
// made side by side from the rows (in memory or streamed from disk): after the runs, the sweep's
// only work that no worker shares.
#pragma once

#include <string>
#include <vector>

#include "bench/sweep/results.h"

namespace vsi::bench::sweep {

// The file names, in the order they are made.
const std::vector<std::string>& result_file_names();

// Writes the result files of `r` (whose rows have the layout `layout`) into `dir`, each on a
// thread of its own, streamed into a temporary file; all are renamed into place once
// every one is complete, and on any error none is. results.mat holds each column of
// results.csv but the message as a double column (named for MATLAB: w0_thd_pct), with the
// sweep file and its base scenario as text. Throws OutputError.
void write_result_files(const Results& r, const FigureLayout& layout, const std::string& dir);

}  // namespace vsi::bench::sweep
