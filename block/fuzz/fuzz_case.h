// One fuzz case: input bytes decoded into a start record and a sequence of
// block calls, with every invariant of the record checked after each call.
//
// Byte layout (every byte string is a valid case; missing bytes read as 0):
//
//   start record, 2 bytes (8 more with bit 5):
//     byte 0, bits 0-2: counter base       0 load value (0)      1 2147483647
//                                          2 2^30 - 1 (top peak) 3 -2^30 - 1 (floor)
//                                          4 -2^30               5 -1
//                                          6 1                   7 2^30
//             bit 3: direccion -1 (else +1)
//             bit 4: calculo_u 1 (a peak call came last)
//             bit 5: compare values from 2 x 4 bytes (int32, little endian)
//     byte 1: offset moved from the base into the counter's reachable range
//   then call records until the bytes run out:
//     mask byte: bit 0 new t, bit 1 new dt, bits 2-7 new in[0] .. in[5]
//     one value per set bit (see decode_value in fuzz_case.cpp)
//     repeat byte r: the record makes 1 + r calls; t advances by dt per call
//                    unless the record sets it
//
// Start records are limited to the counter states that a run can reach, so
// the counter bound is exercised but never bypassed:
//   direccion +1: -2^30 - 1 <= contador <= 2147483647
//   direccion -1: -2^30     <= contador <= 2^30 - 1
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vsi::fuzz {

// Calls per case at most, so long inputs stay fast to run.
inline constexpr long kMaxCalls = 1L << 16;

// Runs one case. Returns an empty string when every check held after every
// call, otherwise a description of the first failed check.
std::string run_case(const std::uint8_t* data, std::size_t size);

}  // namespace vsi::fuzz
