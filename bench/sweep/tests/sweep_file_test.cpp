// The sweep file and its run list: what a file means, and every bad input
// reported with file, line and key.
#include "bench/sweep/sweep_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <string>

#include "bench/sweep/plan.h"
#include "bench/testing/command.h"

namespace {

using namespace vsi::bench::sweep;

// Six grid points come from 2 values of L times 3 of R, and three members at each point make 18
// runs. The file has no [tolerance] table, so the sample factor is 1 and the run index is just
// point * 3 + member.
TEST(SweepFile, InlineBaseAxesAndCounts) {
  const SweepFile sw = parse_sweep(R"(
ensemble = 3
[filter]
rL = 0.05
[[axis]]
key = "filter.L"
values = [200e-6, 300e-6]
[[axis]]
key = "load.R"
values = [4.84, "open", 10]
)",
                                   "s.toml");
  // A scenario table written beside the sweep's own keys overrides the base scenario. Keys left
  // out keep their defaults, which is why the amplitude can be compared with 311.0 further down
  // without being set here.
  EXPECT_EQ(sw.base.rL, 0.05);
  ASSERT_EQ(sw.axes.size(), 2u);
  EXPECT_EQ(sw.grid_points(), 6u);
  EXPECT_EQ(sw.runs(), 18u);
  // The word "open" is stored as infinity among ordinary resistances, so an axis stays a plain
  // list of doubles. Code that reads load.R values has to expect an infinite one.
  EXPECT_TRUE(std::isinf(sw.axes[1].values[1]));
  // Row-major, the first axis slowest; members innermost.
  const vsi::bench::Scenario sc = run_scenario(sw, 3 * 4);  // point 4: L[1], R[1]
  // Run 12 divided by 3 members is point 4 with member 0 left over. With three R values per L,
  // point 4 is 1 * 3 + 1, hence the second value on both axes.
  EXPECT_EQ(sc.L, 300e-6);
  EXPECT_TRUE(std::isinf(sc.load_R));
  EXPECT_EQ(sc.amplitude, 311.0);  // member 0 is the point itself
  // Run 13 is the same point with member 1. The file gives only a member count, so the nudge to
  // the amplitude here has the default spread.
  const vsi::bench::Scenario m1 = run_scenario(sw, 3 * 4 + 1);
  EXPECT_NE(m1.amplitude, 311.0);
  // The bound is absolute, in volts: at most 1 mV away from 311 V. Together with the check above
  // it shows that the member is moved, but only slightly.
  EXPECT_LE(std::fabs(m1.amplitude - 311.0), 1e-3);
  // The same member moves the amplitude by the same amount at every point.
  EXPECT_EQ(run_scenario(sw, 1).amplitude, m1.amplitude);
  // The ensemble adds a column of its own after the two axes, because the amplitude differs
  // between runs although no axis names it.
  const auto cols = swept_columns(sw);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[2].key, "reference.amplitude");
}

// An integer that no double holds exactly is the nearest double, as in a scenario (it was
// refused as "got nan").
TEST(SweepFile, IntegerBeyondADoublesExactRangeIsTheNearestDouble) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. It lies halfway
  // between 2^53 and 2^53 + 2, and rounding to even picks 2^53, the value expected below.
  const SweepFile sw =
      parse_sweep("[[axis]]\nkey = \"inverter.vdc\"\nvalues = [400, 9007199254740993]\n", "s.toml");
  ASSERT_EQ(sw.axes.size(), 1u);
  EXPECT_EQ(sw.axes[0].values[1], 9007199254740992.0);
}

// An axis, a base value and a tolerance all act on the block table here. A block parameter need
// not be in the base to be swept: K1 appears only on the axis.
TEST(SweepFile, BlockParametersOfAnFmuAreKeysToo) {
  const SweepFile sw = parse_sweep(R"(
[block]
K11 = 2.0
[[axis]]
key = "block.K1"
values = [0.5, 1.5]
[tolerance]
samples = 3
"block.K11" = { width = 10 }
)",
                                   "s.toml");
  // Two K1 values times 3 samples give 6 runs with one member each. Run 4 is 1 * 3 + 1, so the
  // point is the second K1 value and the sample is number 1.
  const vsi::bench::Scenario sc = run_scenario(sw, 4);  // K1 1.5, sample 1
  ASSERT_EQ(sc.block.size(), 2u);
  // The order of the list matters to these checks: K11, set by the base, keeps its place, and K1,
  // which only the axis brings in, follows it.
  EXPECT_EQ(sc.block[0].key, "K11");
  EXPECT_NE(sc.block[0].value, 2.0);
  // A width is in percent of the base value, so 10 allows K11 to move by 0.2 around 2.0. The check
  // before it makes sure that the draw was applied at all.
  EXPECT_LE(std::fabs(sc.block[0].value - 2.0), 0.2);
  EXPECT_EQ(sc.block[1].key, "K1");
  EXPECT_EQ(sc.block[1].value, 1.5);
  // One column for the axis and one for the toleranced key. Without an ensemble there is no
  // amplitude column.
  const auto cols = swept_columns(sw);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_TRUE(cols[0].number.is_block_parameter());
}

// A range includes both of its ends, and count is the number of values, not of steps. The second
// axis names no scale and is linear.
TEST(SweepFile, GeneratedAxesHitTheirEndsExactly) {
  const SweepFile sw = parse_sweep(R"(
[[axis]]
key = "inverter.fs"
from = 5e3
to = 20e3
count = 3
scale = "log"
[[axis]]
key = "filter.C"
from = 30e-6
to = 90e-6
count = 4
)",
                                   "s.toml");
  // The ends are compared without a margin, so they must be the numbers written in the file. Ends
  // computed through a logarithm or by repeated adding could miss them in the last bit.
  EXPECT_EQ(sw.axes[0].values.front(), 5e3);
  EXPECT_EQ(sw.axes[0].values.back(), 20e3);
  // The middle of a log range is the geometric mean: the square root of 5e3 * 20e3 = 1e8 is 10e3.
  // Inner values are computed, so they get a small margin.
  EXPECT_NEAR(sw.axes[0].values[1], 10e3, 1e-9);
  EXPECT_EQ(sw.axes[1].values.back(), 90e-6);
  // Four linear values from 30e-6 to 90e-6 are 20e-6 apart, which puts the second at 50e-6.
  EXPECT_NEAR(sw.axes[1].values[1], 50e-6, 1e-18);
}

TEST(SweepFile, BaseScenarioByPathRelativeToTheSweepFile) {
  const std::string dir = vsi::testing_support::make_scratch_dir("sweepfile");
  // Each unnamed stream is destroyed at the end of its statement, which flushes and closes the
  // file. Both files are therefore complete before load_sweep reads them; a named stream would
  // have to be closed first.
  std::ofstream(dir + "/base.toml") << "events = []\n[inverter]\nvdc = 380\n";
  std::ofstream(dir + "/s.toml") << "scenario = \"base.toml\"\n";
  // The path in the file is a bare name, so it is found only if it is joined to the directory of
  // s.toml rather than to the working directory of the test.
  const SweepFile sw = load_sweep(dir + "/s.toml");
  EXPECT_EQ(sw.base.vdc, 380.0);
  EXPECT_TRUE(sw.base.events.empty());
  EXPECT_EQ(sw.scenario_path, dir + "/base.toml");
  // With no axis, tolerance or ensemble every factor of the run count is 1, so the sweep is the
  // base scenario run once.
  EXPECT_EQ(sw.runs(), 1u);
}

// The same text is parsed under two file names and once more with another seed. Equal seeds must
// give equal draws and fingerprints whatever the file is called, and a new seed must change both.
TEST(SweepFile, ToleranceDrawsDependOnTheSeedOnly) {
  const char* text = R"(
[tolerance]
samples = 50
seed = 7
"filter.L" = { distribution = "uniform", width = 10 }
filter.C = { distribution = "normal", width = 5 }
)";
  const SweepFile a = parse_sweep(text, "a.toml");
  // The two keys are written differently on purpose. For TOML the quoted "filter.L" is one key
  // with a dot in it, while the bare filter.C is a table filter holding C; both must be taken as
  // toleranced keys.
  ASSERT_EQ(a.tolerance.keys.size(), 2u);
  EXPECT_EQ(a.runs(), 50u);
  const SweepFile b = parse_sweep(text, "b.toml");
  std::string other(text);
  // The 8 is the length of the text "seed = 7". The replacement is equally long, so nothing but
  // the seed differs between the two files.
  other.replace(other.find("seed = 7"), 8, "seed = 8");
  const SweepFile c = parse_sweep(other, "c.toml");
  int differ = 0;
  // Both limits start at 1.0, the ratio of an unchanged L to its default of 250e-6, and then widen
  // to the smallest and largest ratio drawn.
  double lo = 1.0, hi = 1.0;
  for (std::uint64_t r = 0; r < a.runs(); ++r) {
    const auto sa = run_scenario(a, r), sb = run_scenario(b, r), sc = run_scenario(c, r);
    EXPECT_EQ(sa.L, sb.L);
    EXPECT_EQ(sa.C, sb.C);
    differ += sa.L != sc.L ? 1 : 0;
    lo = std::min(lo, sa.L / 250e-6);
    hi = std::max(hi, sa.L / 250e-6);
  }
  // All 50 samples must differ between seeds 7 and 8, not just some. A sequence that was merely
  // shifted or partly shared could pass a weaker check.
  EXPECT_EQ(differ, 50);
  // A uniform width of 10 keeps L between 225e-6 and 275e-6. The lower end is allowed and the
  // upper is not.
  EXPECT_GE(lo, 0.9);
  EXPECT_LT(hi, 1.1);
  EXPECT_LT(lo, 0.95);  // 50 uniform draws spread over the width
  EXPECT_GT(hi, 1.05);
  // The file names a.toml and b.toml must not reach the resolved JSON in a way that changes the
  // fingerprint, or identical sweeps would look different.
  EXPECT_EQ(fingerprint(resolved_json(a), "exact"), fingerprint(resolved_json(b), "exact"));
  EXPECT_NE(fingerprint(resolved_json(a), "exact"), fingerprint(resolved_json(c), "exact"));
}

// The draws are fixed by the code: these values must never change.
TEST(SweepFile, ToleranceSequenceIsFixedByTheCode) {
  // Results can be reproduced from a sweep file only while the generator, its seeding and the
  // scaling of a draw stay as they are. The two values are about 0.956 and 0.949 times the default
  // L, inside the 10 % width.
  const SweepFile sw = parse_sweep(
      "[tolerance]\nsamples = 2\nseed = 1\n\"filter.L\" = { distribution = \"uniform\", "
      "width = 10 }\n",
      "s.toml");
  // fmt prints the shortest decimal that reads back as the same double, so comparing the text is
  // comparing every bit of the value.
  EXPECT_EQ(fmt::format("{}", run_scenario(sw, 0).L), "0.00023906804017138913");
  EXPECT_EQ(fmt::format("{}", run_scenario(sw, 1).L), "0.00023718494347921886");
}

// The shipped examples are valid sweeps.
TEST(SweepFile, ExamplesLoad) {
  for (const char* name : {"lc_grid", "ensemble", "tolerance", "vdc_axis"}) {
    const SweepFile sw = load_sweep(std::string(VSI_SOURCE_DIR) + "/examples/" + name + ".toml");
    // Parsing alone does not show that each run gives a valid scenario; check_runs does that. A
    // new example has to be added to the list of names above to be covered.
    EXPECT_NO_THROW(check_runs(sw)) << name;
    EXPECT_GT(sw.runs(), 1u) << name;
  }
}

struct BadCase {
  // Also becomes the test's name, so it has to be unique among the cases even after its
  // punctuation has been replaced.
  const char* what;
  const char* toml;
  // Matched as a substring, so a case can stop before the part of a message it does not want to
  // pin down.
  const char* expect;  // must appear in the message
};

class BadSweep : public testing::TestWithParam<BadCase> {};

// A table header of 200 000 parts would overflow the TOML parser's stack: it
// is refused before parsing, as in a scenario file, as the sweep file's own error and in words
// that fit a sweep file.
TEST(SweepFile, DeepNestingIsRefusedBeforeParsing) {
  std::string header = "a";
  for (int k = 1; k < 200'000; ++k) header += ".a";
  try {
    static_cast<void>(parse_sweep("ensemble = 2\n[" + header + "]\n", "deep.toml"));
    FAIL() << "accepted";
  } catch (const vsi::bench::sweep::SweepError& e) {
    // The whole message is compared here, unlike the substring match of the table of cases. An
    // exception of another type would not be caught and would fail the test too.
    EXPECT_EQ(std::string(e.what()),
              "deep.toml:2: not valid TOML: a key or table header of more than 32 levels; no file "
              "of the bench needs more than 3");
  }
}

TEST_P(BadSweep, NamesFileLineAndKey) {
  const BadCase& c = GetParam();
  try {
    const SweepFile sw = parse_sweep(c.toml, "bad.toml");
    // Some inputs parse well and fail only when their runs are built, such as a swept dt too long
    // for the carrier. Both calls are in the try block, so a case does not say which of them
    // refuses it.
    check_runs(sw);
    FAIL() << c.what << ": accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos)
        << c.what << ": message was: " << e.what();
  }
}

// Lines in the expected text count from 1 within each case's own TOML, so adding a line to an
// input shifts its number. A wrong value is reported at its own line; a missing key has none, so
// the enclosing table's line is named. Where only a built run shows the fault, the message gives
// run, point, sample and member: with dt values 1e-6 and 1e-4, run 0 passes and run 1 is point 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSweep,
    testing::Values(
        BadCase{"unknown top-level key", "sweeps = 3\n",
                "bad.toml:1: sweeps: unknown table or key (known: scenario, ensemble"},
        BadCase{"unknown axis key", "[[axis]]\nkey = \"filter.L\"\nvalues = [1e-4]\nstep = 2\n",
                "bad.toml:4: axis[0].step: unknown key"},
        // A top-level key after a table's header is in that table, for TOML: the message says so.
        BadCase{"top-level key after [[axis]]",
                "[[axis]]\nkey = \"filter.L\"\nvalues = [1e-4]\nensemble = 3\n",
                "bad.toml:4: axis[0].ensemble: unknown key (known here: key, values, from, to, "
                "count, scale); ensemble is a top-level key, and TOML put it in the [[axis]] table "
                "because it comes after that table's header (line 1)"},
        BadCase{
            "top-level key after [tolerance]",
            "[tolerance]\nsamples = 2\n\"filter.L\" = { width = 10 }\nscenario = \"b.toml\"\n",
            "bad.toml:4: tolerance.scenario: not a toleranced key; scenario is a top-level key"},
        BadCase{"top-level key after [ensemble]", "[ensemble]\nmembers = 2\naxis = []\n",
                "bad.toml:3: ensemble.axis: unknown key (known here: members, spread, seed); axis "
                "is a top-level key, and TOML put it in [ensemble]"},
        BadCase{
            "sweep key after a scenario table",
            "[[axis]]\nkey = \"filter.L\"\nvalues = [1e-4]\n[run]\nduration = 0.1\nensemble = 3\n",
            "bad.toml:6: run.ensemble: unknown key (known here: duration, dt); ensemble is a "
            "top-level key, and TOML put it in [run] because it comes after that table's header "
            "(line 4)"},
        BadCase{"axis of an unknown scenario key", "[[axis]]\nkey = \"filter.X\"\nvalues = [1]\n",
                "bad.toml:2: axis[0].key: 'filter.X' is not a scenario key that can be swept"},
        // The same reader and words as a scenario's: a resistance is a number or "open".
        BadCase{"resistance neither number nor open",
                "[[axis]]\nkey = \"load.R\"\nvalues = [true]\n",
                "bad.toml:3: axis[0].values[0]: must be a positive number or \"open\", got a "
                "boolean"},
        BadCase{"date for a whole number", "ensemble = 1979-05-27\n",
                "bad.toml:1: ensemble: must be a whole number, got a date"},
        BadCase{"axis without key", "[[axis]]\nvalues = [1]\n",
                "bad.toml:1: axis[0]: missing key 'key'"},
        BadCase{"empty axis", "[[axis]]\nkey = \"filter.L\"\nvalues = []\n",
                "bad.toml:3: axis[0].values: is empty"},
        BadCase{"axis count 0", "[[axis]]\nkey = \"filter.L\"\nfrom = 1e-4\nto = 2e-4\ncount = 0\n",
                "bad.toml:5: axis[0].count: must be a whole number from 1"},
        BadCase{"axis count not whole",
                "[[axis]]\nkey = \"filter.L\"\nfrom = 1e-4\nto = 2e-4\ncount = 2.5\n",
                "bad.toml:5: axis[0].count: must be a whole number, got a number"},
        BadCase{"axis values and range",
                "[[axis]]\nkey = \"filter.L\"\nvalues = [1e-4]\nfrom = 1\n",
                "bad.toml:1: axis[0]: give either values or from"},
        BadCase{"axis range incomplete", "[[axis]]\nkey = \"filter.L\"\nfrom = 1e-4\n",
                "bad.toml:1: axis[0]: needs values"},
        BadCase{"axis value of the wrong type",
                "[[axis]]\nkey = \"filter.L\"\nvalues = [\"big\"]\n",
                "bad.toml:3: axis[0].values[0]: must be a number, got a string"},
        BadCase{"axis value out of range", "[[axis]]\nkey = \"filter.C\"\nvalues = [70e-6, -1]\n",
                "bad.toml:3: axis[0].values[1]: filter.C must be a positive finite number, got -1"},
        BadCase{"log scale through zero",
                "[[axis]]\nkey = \"filter.rL\"\nfrom = 0\nto = 1\ncount = 3\nscale = \"log\"\n",
                "bad.toml:1: axis[0]: a log scale needs from and to above 0"},
        BadCase{
            "unknown scale",
            "[[axis]]\nkey = \"filter.L\"\nfrom = 1e-4\nto = 2e-4\ncount = 3\nscale = \"exp\"\n",
            "bad.toml:6: axis[0].scale: must be \"linear\" or \"log\""},
        BadCase{"axis twice",
                "[[axis]]\nkey = \"filter.L\"\nvalues = [1e-4]\n[[axis]]\nkey = \"filter.L\"\n"
                "values = [2e-4]\n",
                "bad.toml:4: axis[1].key: filter.L is swept by an earlier axis already"},
        BadCase{"axis not a table array", "axis = 3\n",
                "bad.toml:1: axis: must be an array of tables"},
        BadCase{
            "too many runs",
            "ensemble = 1000\n[[axis]]\nkey = \"filter.L\"\nfrom = 1e-4\nto = 4e-4\ncount = 40\n"
            "[[axis]]\nkey = \"filter.C\"\nfrom = 3e-5\nto = 9e-5\ncount = 40\n",
            "bad.toml:7: axis: the sweep would make 1600000 runs (40 × 40 × 1 samples × 1000 "
            "members); a sweep has at most 1000000 runs"},
        BadCase{"ensemble zero", "ensemble = 0\n",
                "bad.toml:1: ensemble: must be a whole number from 1"},
        BadCase{"ensemble unknown key", "[ensemble]\nmembers = 3\nsize = 2\n",
                "bad.toml:3: ensemble.size: unknown key"},
        BadCase{"ensemble bad spread", "[ensemble]\nmembers = 3\nspread = -1\n",
                "bad.toml:3: ensemble.spread: must be a positive spread in V, got -1"},
        BadCase{"tolerance without samples", "[tolerance]\n\"filter.L\" = { width = 5 }\n",
                "bad.toml:1: tolerance: missing key 'samples'"},
        BadCase{"tolerance without keys", "[tolerance]\nsamples = 4\n",
                "bad.toml:1: tolerance: names no key"},
        BadCase{"tolerance unknown distribution",
                "[tolerance]\nsamples = 4\n\"filter.L\" = { distribution = \"beta\", width = 5 }\n",
                "bad.toml:3: tolerance.filter.L.distribution: must be \"uniform\" or \"normal\""},
        BadCase{"tolerance without width",
                "[tolerance]\nsamples = 4\n\"filter.L\" = { distribution = \"normal\" }\n",
                "bad.toml:3: tolerance.filter.L: missing key 'width'"},
        BadCase{"tolerance of an unknown key",
                "[tolerance]\nsamples = 4\n\"filter.Q\" = { width = 5 }\n",
                "bad.toml:3: tolerance.filter.Q: 'filter.Q' is not a scenario key"},
        BadCase{"uniform tolerance reaching zero",
                "[tolerance]\nsamples = 4\n\"filter.C\" = { distribution = \"uniform\", width = "
                "100 }\n",
                "bad.toml:3: tolerance.filter.C.width: 100 % makes filter.C reach 0 or below"},
        BadCase{"normal tolerance drawing a negative value",
                "[tolerance]\nsamples = 200\n\"filter.L\" = { distribution = \"normal\", width = "
                "60 }\n",
                "bad.toml:3: tolerance.filter.L: run"},
        BadCase{"ensemble spread taking the amplitude below 0",
                "[reference]\namplitude = 1e-3\n[ensemble]\nmembers = 4\nspread = 0.01\n",
                "bad.toml:5: ensemble.spread: run 1 (point 0, sample 0, member 1) is not a valid "
                "scenario"},
        BadCase{"ensemble count moving a tiny amplitude below 0",
                "ensemble = 4\n[reference]\namplitude = 1e-4\n",
                "bad.toml:1: ensemble: run 1 (point 0, sample 0, member 1)"},
        BadCase{"swept dt too long for the carrier",
                "[[axis]]\nkey = \"run.dt\"\nvalues = [1e-6, 1e-4]\n",
                "bad.toml:1: run.dt: run 1 (point 1, sample 0, member 0) is not a valid scenario"},
        BadCase{"inline scenario and a path", "scenario = \"x.toml\"\n[filter]\nL = 1e-4\n",
                "bad.toml:2: filter: the base scenario is given by path"},
        BadCase{"missing base scenario", "scenario = \"/nonexistent/x.toml\"\n",
                "bad.toml:1: scenario: cannot read base scenario '/nonexistent/x.toml'"},
        BadCase{"bad inline scenario value", "[filter]\nL = -1\n", "bad.toml:2: filter.L"},
        BadCase{"not TOML", "[[axis]\n", "bad.toml:1: not valid TOML"},
        BadCase{"unknown block parameter", "[[axis]]\nkey = \"block.K99\"\nvalues = [1]\n",
                "bad.toml:2: axis[0].key: 'block.K99' is not a scenario key that can be swept"},
        BadCase{"block base of zero", "[[axis]]\nkey = \"block.Vbase\"\nvalues = [311, 0]\n",
                "bad.toml:3: axis[0].values[1]: block.Vbase 0 is refused: it must be positive"},
        BadCase{"tolerance of an open circuit",
                "[tolerance]\nsamples = 2\n\"load.R\" = { width = 5 }\n",
                "bad.toml:3: tolerance.load.R: load.R is an open circuit in the base scenario"},
        BadCase{"tolerance of an unset block parameter",
                "[tolerance]\nsamples = 2\n\"block.K12\" = { width = 5 }\n",
                "bad.toml:3: tolerance.block.K12: a tolerance multiplies the base value"}),
    [](const testing::TestParamInfo<BadCase>& p) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, so other
      // characters are replaced. For instance "top-level key after [[axis]]" becomes
      // top_level_key_after___axis__.
      std::string name = p.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
