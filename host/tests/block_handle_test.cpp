// Block handles: a module's handle and an in-process record give the same
// calls, each instance keeps its own state, and reset returns to the load values.
#include "host/block_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using vsi::host::BlockHandle;
using vsi::host::LocalBlock;
using vsi::host::PrivateModule;
using Outputs = std::array<double, 6>;

constexpr double kDt = 1e-6;

// n calls of a closed-loop-like input sequence; vref and vc move every call,
// so the control step, the sampling and the gates all take part.
std::vector<Outputs> drive(BlockHandle block, int n, double amplitude = 311.0) {
  std::vector<Outputs> outs(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    const double t = k * kDt;
    const double vref = amplitude * std::sin(2.0 * 3.141592653589793 * 50.0 * t);
    const double in[6] = {50.0, vref, 10e3, 400.0, 0.9 * vref, 0.01 * k};
    block(t, kDt, in, outs[static_cast<std::size_t>(k)].data());
  }
  return outs;
}

bool same_bits(const std::vector<Outputs>& a, const std::vector<Outputs>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    for (std::size_t j = 0; j < 6; ++j) {
      if (std::bit_cast<std::uint64_t>(a[k][j]) != std::bit_cast<std::uint64_t>(b[k][j])) {
        return false;
      }
    }
  }
  return true;
}

constexpr int kCalls = 200'000;  // past the 0.12 s soft start

TEST(BlockHandle, LocalRecordMatchesAFreshModuleBitForBit) {
  const PrivateModule module(VSI_BLOCK_LIBRARY);
  LocalBlock local;
  EXPECT_TRUE(same_bits(drive(BlockHandle::of(module), kCalls), drive(local.handle(), kCalls)));
}

TEST(BlockHandle, ModuleHandleSurvivesAMoveOfItsOwner) {
  PrivateModule first(VSI_BLOCK_LIBRARY);
  const BlockHandle h = BlockHandle::of(first);
  const PrivateModule moved(std::move(first));
  const PrivateModule fresh(VSI_BLOCK_LIBRARY);
  EXPECT_TRUE(same_bits(drive(h, 5000), drive(BlockHandle::of(fresh), 5000)));
}

TEST(BlockHandle, LocalInstancesAreIndependentAndResetToLoadValues) {
  auto a = std::make_unique<LocalBlock>();
  auto b = std::make_unique<LocalBlock>();
  const std::vector<Outputs> alone = drive(a->handle(), 30'000, 200.0);
  a->reset();
  // Interleave two instances on different inputs; each must see only its own.
  std::vector<Outputs> ia(30'000), ib(30'000);
  for (int k = 0; k < 30'000; ++k) {
    const double t = k * kDt;
    const double va = 200.0 * std::sin(2.0 * 3.141592653589793 * 50.0 * t);
    const double in_a[6] = {50.0, va, 10e3, 400.0, 0.9 * va, 0.01 * k};
    const double in_b[6] = {60.0, 1.0, 20e3, 300.0, -5.0, 2.0};
    b->handle()(t, kDt, in_b, ib[static_cast<std::size_t>(k)].data());
    a->handle()(t, kDt, in_a, ia[static_cast<std::size_t>(k)].data());
  }
  EXPECT_TRUE(same_bits(alone, ia));
  b->reset();
  LocalBlock fresh;
  EXPECT_TRUE(same_bits(drive(b->handle(), 30'000), drive(fresh.handle(), 30'000)));
}

}  // namespace
