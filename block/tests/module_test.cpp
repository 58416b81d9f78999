// The built library as a host sees it: each test starts from a fresh load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "host/loader/private_module.h"

namespace {

using vsi::host::PrivateModule;
using Inputs = std::array<double, 6>;
using Outputs = std::array<double, 6>;

constexpr double kDt = 10e-6;  // with fs 10 kHz: Ncont 10, a peak every 12 calls

PrivateModule load() {
  return PrivateModule(VSI_BLOCK_LIBRARY);
}

Inputs operating_point(double vref = 155.5, double vc = 100.0, double il = 5.0) {
  return {50.0, vref, 10e3, 400.0, vc, il};
}

std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

// Runs `n` calls with inputs from `in_of(k)` (k from 1) and returns the outputs.
template <typename InputsOf>
std::vector<Outputs> run(const PrivateModule& m, int n, InputsOf in_of, double t0 = 0.2) {
  std::vector<Outputs> outs;
  for (int k = 1; k <= n; ++k) {
    const Inputs in = in_of(k);
    Outputs out;
    out.fill(std::numeric_limits<double>::quiet_NaN());
    m.simuser()(t0 + k * kDt, kDt, in.data(), out.data());
    outs.push_back(out);
  }
  return outs;
}

bool same(const std::vector<Outputs>& a, const std::vector<Outputs>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    for (size_t i = 0; i < 6; ++i)
      if (bits(a[k][i]) != bits(b[k][i])) return false;
  return true;
}

TEST(Module, WritesAllSixOutputsInEveryCall) {
  const PrivateModule m = load();
  const double sentinels[] = {std::numeric_limits<double>::quiet_NaN(), -1.0, 1e300, 7.0};
  for (int k = 1; k <= 200; ++k) {
    const Inputs in = operating_point(311.0 * std::sin(k * 0.01));
    // Guards beyond the six elements must not be touched either.
    std::array<double, 8> out;
    out.fill(sentinels[k % 4]);
    std::array<double, 8> in8{};
    std::copy(in.begin(), in.end(), in8.begin());
    in8[6] = in8[7] = std::numeric_limits<double>::signaling_NaN();
    m.simuser()(0.2 + k * kDt, kDt, in8.data(), out.data());
    for (size_t i = 0; i < 6; ++i) {
      if (std::isnan(sentinels[k % 4])) {
        EXPECT_FALSE(std::isnan(out[i])) << "out[" << i << "] call " << k;
      } else {
        EXPECT_NE(out[i], sentinels[k % 4]) << "out[" << i << "] call " << k;
      }
    }
    EXPECT_EQ(bits(out[6]), bits(sentinels[k % 4]));
    EXPECT_EQ(bits(out[7]), bits(sentinels[k % 4]));
  }
}

TEST(Module, FreshLoadStartsFromTheInitialState) {
  for (int copy = 0; copy < 3; ++copy) {
    const PrivateModule m = load();
    const auto outs = run(m, 6, [](int) { return operating_point(); });
    for (int k = 0; k < 5; ++k)
      for (size_t i = 0; i < 6; ++i) EXPECT_EQ(outs[static_cast<size_t>(k)][i], 0.0);
    EXPECT_NE(outs[5][2], 0.0);  // first control step in call 6
  }
}

TEST(Module, SecondRunContinuesTheFirstRunsState) {
  const PrivateModule m = load();
  // Distinct references per call, so each control step is visible.
  auto ramp = [](int k) { return operating_point(10.0 * k); };
  const auto first = run(m, 8, ramp);
  // Second run, time back at zero: out[2..5] first repeat the last values.
  const auto second = run(m, 12, ramp, 0.0);
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(bits(second[0][i]), bits(first[7][i])) << i;
  // The carrier continues 1, 0, -1, 0, ... 5: the first peak of the second
  // run is its ninth call, so its first control step is its tenth.
  for (size_t k = 1; k < 9; ++k)
    for (size_t i = 2; i < 6; ++i) EXPECT_EQ(bits(second[k][i]), bits(first[7][i])) << k;
  EXPECT_NE(bits(second[9][3]), bits(first[7][3]));
  // The soft start begins anew: t of call 10 is 1e-4, so rd is tiny.
  EXPECT_NEAR(second[9][3], (1.0 / (6.0 * 0.02)) * 1e-4 * (100.0 / 311.0), 1e-15);
}

TEST(Module, TwoLoadedCopiesAreIndependent) {
  const PrivateModule solo = load();
  const auto reference = run(solo, 300, [](int k) { return operating_point(3.0 * k); });

  const PrivateModule a = load();
  const PrivateModule b = load();
  std::vector<Outputs> from_a;
  for (int k = 1; k <= 300; ++k) {
    const Inputs ia = operating_point(3.0 * k);
    const Inputs ib = {60.0, -200.0, 20e3, 0.0, 1e9, -1e9};  // a very different block
    Outputs oa, ob;
    b.simuser()(k * 1e-6, 1e-6, ib.data(), ob.data());
    a.simuser()(0.2 + k * kDt, kDt, ia.data(), oa.data());
    b.simuser()(k * 1e-6, 1e-6, ib.data(), ob.data());
    from_a.push_back(oa);
  }
  EXPECT_TRUE(same(from_a, reference));
}

// Which calls read which input: perturbing an input in a call that must not
// read it leaves every output identical; in a call that reads it, it doesn't.
TEST(Module, MeasurementsAreReadOnlyAtPeaksAndTheReferenceOnlyAfterThem) {
  const auto baseline = [] {
    const PrivateModule m = load();
    return run(m, 60, [](int) { return operating_point(); });
  }();
  const std::vector<int> peaks = {5, 17, 29, 41, 53};
  auto is_peak = [&](int k) { return std::find(peaks.begin(), peaks.end(), k) != peaks.end(); };
  // in[4] and in[5] are read in peak calls, in[1] in the call after a peak.
  const struct {
    size_t index;
    int lag;
  } probes[] = {{4, 0}, {5, 0}, {1, 1}};
  for (const auto& probe : probes) {
    for (int changed = 1; changed <= 30; ++changed) {
      const PrivateModule m = load();
      const auto outs = run(m, 60, [&](int k) {
        Inputs in = operating_point();
        if (k == changed) in[probe.index] += 50.0;
        return in;
      });
      EXPECT_EQ(same(outs, baseline), !is_peak(changed - probe.lag))
          << "in[" << probe.index << "] changed in call " << changed;
    }
  }
}

TEST(Module, LoaderReportsWhatIsWrongWithALibrary) {
  EXPECT_THROW(PrivateModule("/nonexistent/libblock.so"), vsi::host::LoadError);
  const std::string text = ::testing::TempDir() + "not-a-library.so";
  std::FILE* f = std::fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("plain text\n", f);
  std::fclose(f);
  try {
    PrivateModule bad(text);
    ADD_FAILURE() << "a text file loaded as a library";
  } catch (const vsi::host::LoadError& e) {
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("not a loadable library"), std::string::npos);
  }
  std::remove(text.c_str());
}

}  // namespace
