// Where an instance's BlockState lives in the simulator's state arrays.
//
// IntStates (int32):
//   [0]       layout marker kLayoutMarker, written by Model_Initialize
//   [1..10]   Ncont, H, calculo_u, contador, muestreo, direccion,
//             PWM1, PWM2, ComparReg1, ComparReg2
//   [11..16]  the parameter memo's three 64-bit bit patterns (in[0], in[2],
//             dt), each as its low then its high 32 bits
//   [17..64]  the text of the instance's last message (192 bytes, NUL-ended)
// DoubleStates (real64): the 23 doubles of the record, in kDoubleFields order.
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

#include "block/block_state.h"

namespace vsi::cigre {

// Fields of the record in DoubleStates, in index order.
inline constexpr double BlockState::*kDoubleFields[] = {
    &BlockState::fr,    &BlockState::Tr,    &BlockState::Vcc,   &BlockState::Ts,
    &BlockState::TPER,  &BlockState::vc,    &BlockState::iL,    &BlockState::uk,
    &BlockState::rd,    &BlockState::vk,    &BlockState::ek,    &BlockState::ukm1,
    &BlockState::unk,   &BlockState::vkm1,  &BlockState::r,     &BlockState::rampa,
    &BlockState::Vbase, &BlockState::Ibase, &BlockState::K11,   &BlockState::K12,
    &BlockState::K13,   &BlockState::K1,    &BlockState::Tiempo};

// Int fields of the record in IntStates, from index kIntFieldsAt on.
inline constexpr int BlockState::*kIntFields[] = {
    &BlockState::Ncont,      &BlockState::H,         &BlockState::calculo_u, &BlockState::contador,
    &BlockState::muestreo,   &BlockState::direccion, &BlockState::PWM1,      &BlockState::PWM2,
    &BlockState::ComparReg1, &BlockState::ComparReg2};

// The memo's bit patterns, from index kMemoAt on, two ints each.
inline constexpr std::uint64_t ParamMemo::*kMemoFields[] = {
    &ParamMemo::in0_bits, &ParamMemo::in2_bits, &ParamMemo::dt_bits};

inline constexpr int kDoubleCount = static_cast<int>(std::size(kDoubleFields));
inline constexpr int kIntFieldCount = static_cast<int>(std::size(kIntFields));
inline constexpr int kMemoCount = static_cast<int>(std::size(kMemoFields));

// "VSI1" as a little-endian int32: IntStates[0] of an initialised instance.
inline constexpr std::int32_t kLayoutMarker = 0x31495356;
inline constexpr int kMarkerAt = 0;
inline constexpr int kIntFieldsAt = 1;
inline constexpr int kMemoAt = kIntFieldsAt + kIntFieldCount;
inline constexpr int kMessageAt = kMemoAt + 2 * kMemoCount;
inline constexpr int kMessageBytes = 192;
inline constexpr int kIntStateCount = kMessageAt + kMessageBytes / 4;
inline constexpr int kDoubleStateCount = kDoubleCount;

// Every byte of the record but its padding is in the tables above: 23
// doubles, 10 ints and the memo's 3 uint64 make 248 bytes, and the record
// is 256 with its two 4-byte gaps. A field added to BlockState changes the
// size and stops the build here until it has a place in the arrays.
static_assert(kDoubleCount * 8 + kIntFieldCount * 4 + kMemoCount * 8 == 248);
static_assert(sizeof(BlockState) == 256, "BlockState changed: give the new field a state slot");
static_assert(sizeof(ParamMemo) == 3 * sizeof(std::uint64_t));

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
    std::memcpy(&(s.*kDoubleFields[i.value]), doubles + i.value, sizeof(double));
  });
  for_each_index<kIntFieldCount>(
      [&](auto i) { s.*kIntFields[i.value] = ints[kIntFieldsAt + i.value]; });
  for_each_index<kMemoCount>([&](auto i) {
    const auto lo = std::bit_cast<std::uint32_t>(ints[kMemoAt + 2 * i.value]);
    const auto hi = std::bit_cast<std::uint32_t>(ints[kMemoAt + 2 * i.value + 1]);
    s.memo.*kMemoFields[i.value] = (std::uint64_t{hi} << 32) | lo;
  });
}

// The arrays from the record: every value copied bit for bit.
inline void store_record(const BlockState& s, std::int32_t* ints, double* doubles) {
  for_each_index<kDoubleCount>([&](auto i) {
    std::memcpy(doubles + i.value, &(s.*kDoubleFields[i.value]), sizeof(double));
  });
  for_each_index<kIntFieldCount>(
      [&](auto i) { ints[kIntFieldsAt + i.value] = s.*kIntFields[i.value]; });
  for_each_index<kMemoCount>([&](auto i) {
    const std::uint64_t v = s.memo.*kMemoFields[i.value];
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
