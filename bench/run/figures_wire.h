// A run's figures as bytes, exactly (every double bit for bit, NaN and infinities included):
// how a supervised child hands the figures it computed next to the loop to the parent.
// The run summary, the loop prediction and the limits are not carried; the parent has them
// itself (and checks the limits once the figures are complete).
#pragma once

#include <string>
#include <string_view>

#include "bench/errors/errors.h"
#include "bench/figures/figures.h"

namespace vsi::bench {

// Bytes that are not the figures of encode_figures().
class BrokenFigures : public RunFailed {
 public:
  using RunFailed::RunFailed;
};

// The figures but `run` and `loop`, as bytes.
std::string encode_figures(const Figures& f);

// The figures of encode_figures()'s bytes, `run` and `loop` left empty. Every length is
// checked against the bytes left; throws BrokenFigures on anything else.
Figures decode_figures(std::string_view bytes);

}  // namespace vsi::bench
