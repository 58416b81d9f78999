// The figures a supervised child sends: exact both ways, and refused whole when broken.
#include "bench/run/figures_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "bench/figures/figure_table.h"

namespace vsi::bench {
namespace {

Figures sample_figures() {
  Figures f;
  WindowFigures w;
  w.start = 0.1;
  w.end = 0.12;
  w.amplitude_v = 325.0000000000001;
  w.thd_pct = std::numeric_limits<double>::quiet_NaN();
  w.phase_deg = -std::numeric_limits<double>::infinity();
  w.io_crest_factor = 1.4142135623730951;
  w.harmonics_v = {325.0, 1e-300, -0.0};
  f.windows = {w, WindowFigures{}};
  f.events.push_back(
      {0.15, "load_R", 20.0, 3.25, std::nullopt, 0.02, EnvelopeFigure{-1.25, 3e-3, 5.0, 6.25}});
  f.events.push_back({0.2, "amplitude", 300.0, 1.5, 0.0123, std::nullopt, std::nullopt});
  f.peak_il_a = 42.5;
  f.unk_min = -0.9;
  f.saturated = true;
  f.saturation_first_s = 0.05;
  f.warnings = {"a warning", ""};
  f.failed = true;
  f.non_finite_from_s = 0.25;
  f.non_finite_signals = {"vc", "iL"};
  f.failure = "vc stopped being finite";
  return f;
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(FiguresWire, EveryFigureComesBackBitForBit) {
  const Figures f = sample_figures();
  const Figures g = decode_figures(encode_figures(f));
  ASSERT_EQ(g.windows.size(), 2u);
  const WindowFigures& a = f.windows[0];
  const WindowFigures& b = g.windows[0];
  for (auto m : {&WindowFigures::start, &WindowFigures::end, &WindowFigures::amplitude_v,
                 &WindowFigures::phase_deg, &WindowFigures::thd_pct}) {
    EXPECT_TRUE(same_bits(a.*m, b.*m));
  }
  ASSERT_TRUE(b.io_crest_factor.has_value());
  EXPECT_TRUE(same_bits(*a.io_crest_factor, *b.io_crest_factor));
  ASSERT_EQ(b.harmonics_v.size(), 3u);
  EXPECT_TRUE(same_bits(b.harmonics_v[2], -0.0));
  EXPECT_FALSE(g.windows[1].io_crest_factor.has_value());
  ASSERT_EQ(g.events.size(), 2u);
  EXPECT_EQ(g.events[0].kind, "load_R");
  EXPECT_FALSE(g.events[0].recovery_s.has_value());
  EXPECT_EQ(g.events[1].recovery_s, 0.0123);
  ASSERT_TRUE(g.events[0].envelope.has_value());
  EXPECT_EQ(g.events[0].envelope->margin_pct, -1.25);
  EXPECT_EQ(g.events[0].envelope->at_s, 3e-3);
  EXPECT_EQ(g.events[0].envelope->allowed_pct, 5.0);
  EXPECT_EQ(g.events[0].envelope->deviation_pct, 6.25);
  EXPECT_FALSE(g.events[1].envelope.has_value());
  EXPECT_EQ(g.peak_il_a, 42.5);
  EXPECT_EQ(g.unk_min, -0.9);
  EXPECT_TRUE(g.saturated);
  EXPECT_EQ(g.saturation_first_s, 0.05);
  EXPECT_EQ(g.warnings, f.warnings);
  EXPECT_TRUE(g.failed);
  EXPECT_EQ(g.non_finite_from_s, 0.25);
  EXPECT_EQ(g.non_finite_signals, f.non_finite_signals);
  EXPECT_EQ(g.failure, f.failure);
  // Nothing is lost: the bytes of what came back are the bytes that went.
  EXPECT_EQ(encode_figures(g), encode_figures(f));
}

TEST(FiguresWire, BrokenBytesAreRefusedNotRead) {
  const std::string good = encode_figures(sample_figures());
  // Every prefix is short of something; one byte more is left over.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_THROW(decode_figures(std::string_view(good).substr(0, n)), BrokenFigures) << n;
  }
  EXPECT_THROW(decode_figures(good + "x"), BrokenFigures);
  // A count far beyond the bytes (it would allocate for ever) and a flag that is not 0 or 1.
  std::string huge = good;
  const std::uint64_t n = std::uint64_t{1} << 60;
  std::memcpy(huge.data(), &n, sizeof n);
  EXPECT_THROW(decode_figures(huge), BrokenFigures);
  const Figures empty;
  std::string flag = encode_figures(empty);
  // windows, events, the run's figures kept as members, then the saturated flag
  flag[2 * sizeof(std::uint64_t) + kKeptRunFigures * sizeof(double)] = 2;
  EXPECT_THROW(decode_figures(flag), BrokenFigures);
}

}  // namespace
}  // namespace vsi::bench
