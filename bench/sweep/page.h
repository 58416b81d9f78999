// sweep.html: one offline page with the results of a sweep, in the style of
// the bench's report page. One axis: each figure against the axis, the
// ensemble's median with its min–max band. Two axes: a heat map per figure,
// failed points marked. A tolerance study: a histogram of each figure. And
// the table of every point's ensemble statistics.
#pragma once

#include <string>

#include "bench/sweep/results.h"

namespace vsi::bench::sweep {

// A sweep of more than 20 000 runs (or points) shows every k-th of them, as its data's
// "sampled" says; the result files hold them all.
std::string sweep_page(const Results& r);
std::string sweep_page(const Results& r, const FigureLayout& layout);

}  // namespace vsi::bench::sweep
