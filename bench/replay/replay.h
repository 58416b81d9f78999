// Replays recorded block inputs: each row of an input CSV (t, dt, in0 ..
// in5) becomes one simuser call, and the call's six outputs become one row
// of the output CSV (t, PWM1, PWM2, uk, rd, vk, ek). This is how a trace
// exported from a circuit simulator is checked against the block.
//
// Input format: comma-separated numbers, 8 per row, or 14 when the row also
// holds the outputs the call gave when it was recorded (out0 .. out5, as in
// the trace `vsibench --trace` writes): then each call's outputs are
// compared with them, bit for bit. Every row has as many columns as the
// first. An optional header on the first line (no field of it is a
// number), blank lines and lines starting with '#' are skipped. Rows are
// streamed; memory does not grow with the file.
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

// The header line of a trace: t, dt, the six inputs and the six outputs by
// their names, with its '\n'.
std::string trace_header();

struct ReplayResult {
  std::uint64_t calls = 0;
  // Whether the input held the recorded outputs; if so, the calls whose
  // outputs differ from them, and the first such difference ("" if none).
  bool compared = false;
  std::uint64_t differing_calls = 0;
  std::string first_difference;
};

// Feeds every row of `in` (named `in_name` in messages) to `block` and
// writes the outputs to `out` (not committed).
ReplayResult replay(std::istream& in, const std::string& in_name, host::BlockHandle block,
                    OutputFile& out);

// The same, with the output CSV handed to `write` in pieces of about 64 KiB (from a
// supervised child, say).
ReplayResult replay(std::istream& in, const std::string& in_name, host::BlockHandle block,
                    const std::function<void(std::string_view)>& write);

}  // namespace vsi::bench
