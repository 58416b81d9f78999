// Saved states of an FMU instance and their serialised form.
//
// A snapshot holds everything a later restore needs to continue bit for
// bit: the block record, the last inputs and outputs, the time and the
// block step. Its
// serialised form is a fixed header followed by the fields one by one:
//
//   magic "VSISERVO" | format u32 | payload bytes u32 | layout tag u64 |
//   checksum u64 (FNV-1a of the payload) | payload
//
// The layout tag is a hash of the instantiation token and the record's
// field names and sizes, so a buffer written by a build whose record or
// variables differ is refused, and the checksum refuses a corrupted one.
// All integers are little-endian (both platforms of the FMU are x86-64).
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
  double time = 0.0;
  double dt = kBlockStepStart;  // the block step
  Snapshot* next = nullptr;     // the owning instance's list of saved states
};

// Size of a serialised snapshot in bytes.
std::size_t serialized_size();

// Writes s into out[0 .. serialized_size()).
void serialize(const Snapshot& s, std::uint8_t* out);

// Why a buffer was refused; nullptr when it was read. A record that breaks
// an invariant also sets *detail (when detail is not NULL) to the one it breaks.
// On success s holds the buffer's values (its list link untouched).
const char* deserialize(const std::uint8_t* in, std::size_t size, Snapshot& s,
                        const char** detail = nullptr);

}  // namespace vsi::fmu
