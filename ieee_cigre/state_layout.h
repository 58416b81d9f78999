// Where an instance's BlockState lives in the simulator's state arrays.
//
// IntStates (int32):
//   [0]       layout marker kLayoutMarker, written by Model_Initialize
//   [1..10]   Ncont, H, calculo_u, contador, muestreo, direccion,
//             PWM1, PWM2, ComparReg1, ComparReg2
//   [11..16]  the parameter memo's three 64-bit bit patterns (in[0], in[2],
//             dt), each as its low then its high 32 bits
//   [17..64]  the text of the instance's last message (192 bytes, NUL-ended)
// DoubleStates (real64): the 23 doubles of the record, in the order of the
//   contract's kRecordDoubles.
// FloatStates: none.
//
// The memo's bit patterns sit in IntStates because a simulator may copy
// DoubleStates through floating-point registers, and only integers are sure
// to keep every bit (a NaN pattern could be quieted on the way).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "block/contract.h"

namespace vsi::cigre {

// The record's fields in the contract's order (block/contract.h): its
// doubles in DoubleStates, its ints and the memo's bit patterns in IntStates.
inline constexpr int kDoubleCount = kRecordDoubleCount;
inline constexpr int kIntFieldCount = kRecordIntCount;
inline constexpr int kMemoCount = kRecordMemoCount;

// "VSI1" as a little-endian int32: IntStates[0] of an initialised instance.
inline constexpr std::int32_t kLayoutMarker = 0x31495356;
inline constexpr int kMarkerAt = 0;
inline constexpr int kIntFieldsAt = 1;
inline constexpr int kMemoAt = kIntFieldsAt + kIntFieldCount;
inline constexpr int kMessageAt = kMemoAt + 2 * kMemoCount;
inline constexpr int kMessageBytes = 192;
inline constexpr int kIntStateCount = kMessageAt + kMessageBytes / 4;
inline constexpr int kDoubleStateCount = kDoubleCount;

// Calls f(std::integral_constant<int, i>{}) for i = 0 .. N-1, unrolled, so
// each table entry that f reads is a compile-time constant: the copies
// below become plain moves at fixed offsets.
template <int N, typename F>
constexpr void for_each_index(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
  }
  (std::make_integer_sequence<int, N>{});
}

// The record from the arrays: every value copied bit for bit.
inline void load_record(BlockState& s, const std::int32_t* ints, const double* doubles) {
  for_each_index<kDoubleCount>([&](auto i) {
    std::memcpy(&(s.*kRecordDoubles[i.value].field), doubles + i.value, sizeof(double));
  });
  for_each_index<kIntFieldCount>(
      [&](auto i) { s.*kRecordInts[i.value].field = ints[kIntFieldsAt + i.value]; });
  for_each_index<kMemoCount>([&](auto i) {
    const auto lo = std::bit_cast<std::uint32_t>(ints[kMemoAt + 2 * i.value]);
    const auto hi = std::bit_cast<std::uint32_t>(ints[kMemoAt + 2 * i.value + 1]);
    s.memo.*kRecordMemo[i.value].field = (std::uint64_t{hi} << 32) | lo;
  });
}

// The arrays from the record: every value copied bit for bit.
inline void store_record(const BlockState& s, std::int32_t* ints, double* doubles) {
  for_each_index<kDoubleCount>([&](auto i) {
    std::memcpy(doubles + i.value, &(s.*kRecordDoubles[i.value].field), sizeof(double));
  });
  for_each_index<kIntFieldCount>(
      [&](auto i) { ints[kIntFieldsAt + i.value] = s.*kRecordInts[i.value].field; });
  for_each_index<kMemoCount>([&](auto i) {
    const std::uint64_t v = s.memo.*kRecordMemo[i.value].field;
    ints[kMemoAt + 2 * i.value] = std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    ints[kMemoAt + 2 * i.value + 1] =
        std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32));
  });
}

// The message area of an instance's IntStates, as characters.
inline char* message_area(std::int32_t* ints) {
  return reinterpret_cast<char*>(ints + kMessageAt);
}

}  // namespace vsi::cigre
