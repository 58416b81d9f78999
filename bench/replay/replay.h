// Replays recorded block inputs: each row of an input CSV (t, dt, in0 ..
// in5) becomes one simuser call, and the call's six outputs become one row
// of the output CSV (t, PWM1, PWM2, uk, rd, vk, ek). This is how a trace
// exported from a circuit simulator is checked against the block.
//
// Input format: comma-separated numbers, exactly 8 per row. An optional
// header on the first line (its first field is not a number), blank lines
// and lines starting with '#' are skipped. Rows are streamed; memory does
// not grow with the file.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/errors/errors.h"
#include "bench/output/output_file.h"
#include "host/block_handle.h"

namespace vsi::bench {

// A malformed input row; the message names the file and the line.
class ReplayError : public BadInput {
 public:
  using BadInput::BadInput;
};

// Feeds every row of `in` (named `in_name` in messages) to `block` and
// writes the outputs to `out` (not committed). Returns the number of calls.
std::uint64_t replay(std::istream& in, const std::string& in_name, host::BlockHandle block,
                     OutputFile& out);

// The same, with the output CSV handed to `write` in pieces of about 64 KiB (from a
// supervised child, say).
std::uint64_t replay(std::istream& in, const std::string& in_name, host::BlockHandle block,
                     const std::function<void(std::string_view)>& write);

}  // namespace vsi::bench
