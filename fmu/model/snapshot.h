// Saved states of an FMU instance and their serialised form.
//
// A snapshot holds everything a later restore needs to continue bit for
// bit: the block record, the last inputs and outputs, the block's grid (the
// start time and the number of calls made) and the block step. Its
// serialised form is a fixed header followed by the fields one by one:
//
//   magic "VSISERVO" | format u32 | payload bytes u32 | layout tag u64 |
//   checksum u64 (FNV-1a of the payload) | payload
//
// The layout tag is a hash of the instantiation token and the record's
// field names and sizes, so a buffer written by a build whose record or
// variables differ is refused, and the checksum refuses a corrupted one.
// The checksum is no trust boundary: anyone can write a buffer with a valid
// one, so what a buffer holds is checked field by field as well (the record's
// invariants here, its parameters by the instance as their set calls check
// them). All integers are little-endian (both platforms of the FMU are x86-64).
#pragma once

#include <cstddef>
#include <cstdint>

#include "block/block_state.h"
#include "fmu/model/variables.h"

namespace vsi::fmu {

struct Snapshot {
  BlockState record{};  // the load values
  double inputs[kPorts] = {};
  double outputs[kPorts] = {};
  double start_time = 0.0;      // t_start: grid point k is at start_time + k*dt
  std::uint64_t calls = 0;      // block calls made: the grid point reached
  double time = 0.0;            // start_time + calls*dt, the value of the variable time
  double dt = kBlockStepStart;  // the block step
  Snapshot* next = nullptr;     // the owning instance's list of saved states
};

// Size of a serialised snapshot in bytes.
std::size_t serialized_size();

// Writes s into out[0 .. serialized_size()).
void serialize(const Snapshot& s, std::uint8_t* out);

// Why a buffer was refused; nullptr when it was read. A record that breaks
// an invariant also sets *detail (when detail is not NULL) to the one it breaks.
// On success s holds the buffer's values (its list link untouched), its time
// the grid point it reached. Its parameters are the caller's to check.
const char* deserialize(const std::uint8_t* in, std::size_t size, Snapshot& s,
                        const char** detail = nullptr);

}  // namespace vsi::fmu
