// The report writer: the waveform trace's decimation and full-resolution windows,
// and the page it writes.
#include "bench/report/report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/figures/figure_table_json.h"
#include "bench/output/output_file.h"
#include "bench/report/assets.h"
#include "bench/report/cycle_bins.h"
#include "bench/report/waveform_trace.h"

namespace {

namespace fs = std::filesystem;
using vsi::bench::Sample;
using vsi::bench::report::ReportData;
using vsi::bench::report::ReportError;
using namespace vsi::bench;  // the signal columns kVref, kVc, ...
using vsi::bench::report::TimeRange;
using vsi::bench::report::WaveformPlan;
using vsi::bench::report::WaveformTrace;

constexpr double kDt = 1e-6;

// A rippled sine on vc and a square wave on PWM1; the other channels
// follow step k so a test can tell the samples apart.
Sample sample_at(std::size_t k) {
  const double t = static_cast<double>(k) * kDt;
  Sample s{};
  s[kVref] = 300.0 * std::sin(2000.0 * t);
  // The ripple repeats every 7 steps. Step 777 falls on its high part, so vc - vref is about 42
  // there and at most about 2 elsewhere: a single step that decimation must not lose.
  s[kVc] = s[kVref] + ((k % 7) < 3 ? 2.0 : -1.5) + (k == 777 ? 40.0 : 0.0);
  s[kPwm1] = (k / 5) % 2 == 0 ? 1.0 : 0.0;
  s[kIl] = static_cast<double>(k);
  return s;
}

// The number of recorded steps is separate from plan.steps, so a test can run past the plan or
// stop short of it. finish() comes after the last step and fills the report data from the trace.
ReportData record(WaveformPlan plan, std::size_t steps) {
  WaveformTrace rec(plan);
  for (std::size_t k = 0; k < steps; ++k) rec.record(sample_at(k));
  ReportData d;
  rec.finish(d);
  d.figures_json = R"({"peak_vc_v": 342.5})";
  return d;
}

// The default budget is far above the longest run here, 5000 steps, so full-resolution ranges are
// cut only in tests that pass a smaller one.
WaveformPlan plan_of(std::size_t steps, std::size_t columns, std::vector<TimeRange> full_res = {},
                     std::size_t budget = 1000000) {
  WaveformPlan p;
  p.dt = kDt;
  p.steps = steps;
  p.columns = columns;
  p.full_res = std::move(full_res);
  p.full_res_budget = budget;
  return p;
}

// Turns a channel key into its index in the values arrays. An unknown key gives channels().size(),
// which callers would use as an index unchecked, so the key must exist.
std::size_t channel(const std::string& key) {
  const auto& ch = vsi::bench::report::channels();
  return static_cast<std::size_t>(
      std::find_if(ch.begin(), ch.end(), [&](const auto& c) { return c.key == key; }) - ch.begin());
}

TEST(WaveformTrace, OverviewKeepsEachColumnsExtremesInTheOrderTheyOccurred) {
  // 1003 steps into 10 columns: 101 steps each, the last one short.
  const ReportData d = record(plan_of(1003, 10), 1003);
  const auto& ov = d.overview;
  // 1003 / 10 is rounded up to 101, since columns of 100 steps would need an eleventh. The tenth
  // column starts at step 909 and holds the remaining 94.
  ASSERT_EQ(ov.steps_per_column, 101u);
  ASSERT_EQ(ov.start.size(), 10u);
  EXPECT_DOUBLE_EQ(d.duration, 1003 * kDt);
  for (const std::string key : {"vc", "verr", "PWM1", "iL"}) {
    const auto& v = ov.values[channel(key)];
    for (std::size_t col = 0; col < ov.start.size(); ++col) {
      EXPECT_DOUBLE_EQ(ov.start[col], static_cast<double>(col * 101) * kDt);
      std::vector<double> truth;
      for (std::size_t k = col * 101; k < std::min<std::size_t>(1003, (col + 1) * 101); ++k) {
        const Sample s = sample_at(k);
        // verr has no column in Sample; the expected value is derived here as vc - vref.
        const double all[] = {s[kVc], s[kVc] - s[kVref], s[kPwm1], s[kIl]};
        truth.push_back(all[key == "vc" ? 0 : key == "verr" ? 1 : key == "PWM1" ? 2 : 3]);
      }
      // Both searches return the first of equal values, so for the square wave the level seen
      // first must come first. Column 0 starts high and gives 1, 0; column 5 starts at step 505,
      // where PWM1 is low, and gives 0, 1.
      const auto lo = std::min_element(truth.begin(), truth.end());
      const auto hi = std::max_element(truth.begin(), truth.end());
      const bool lo_first = lo <= hi;
      SCOPED_TRACE(key + " column " + std::to_string(col));
      // A column takes two neighbouring entries, 2 * col and 2 * col + 1, so the array reads as
      // one line through the extremes in time order.
      EXPECT_EQ(v[2 * col], lo_first ? *lo : *hi);
      EXPECT_EQ(v[2 * col + 1], lo_first ? *hi : *lo);
    }
  }
  // The spike at step 777 survives decimation.
  EXPECT_EQ(*std::max_element(ov.values[channel("verr")].begin(), ov.values[channel("verr")].end()),
            sample_at(777)[kVc] - sample_at(777)[kVref]);
}

TEST(WaveformTrace, FullResolutionWindowsAreClippedMergedAndCutToTheBudget) {
  struct Case {
    const char* what;
    std::vector<TimeRange> ranges;
    std::size_t budget;
    std::vector<std::pair<std::size_t, std::size_t>> expect;  // first step, count
  };
  // With 1 µs steps the times in microseconds are step numbers, and a range excludes its end: 100
  // to 300 merged with 250 to 400 covers steps 100 to 399, which is 300 steps. With a budget of
  // 150, the first range takes 100 and leaves 50 for the second, steps 500 to 549.
  const std::vector<Case> cases = {
      {"disjoint, in time order on output",
       {{600e-6, 700e-6, "b"}, {100e-6, 150e-6, "a"}},
       1000,
       {{100, 50}, {600, 100}}},
      {"overlapping ones merge",
       {{100e-6, 300e-6, "a"}, {250e-6, 400e-6, "b"}},
       1000,
       {{100, 300}}},
      {"clipped to the run",
       {{-50e-6, 20e-6, "a"}, {990e-6, 2.0, "b"}},
       1000,
       {{0, 20}, {990, 10}}},
      {"the later ones are cut first",
       {{100e-6, 200e-6, "a"}, {500e-6, 900e-6, "b"}},
       150,
       {{100, 100}, {500, 50}}},
      {"one left out entirely", {{0, 100e-6, "a"}, {500e-6, 600e-6, "b"}}, 100, {{0, 100}}},
      {"empty and reversed ranges are ignored", {{5e-4, 5e-4, "a"}, {6e-4, 1e-4, "b"}}, 1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReportData d = record(plan_of(1000, 50, c.ranges, c.budget), 1000);
    ASSERT_EQ(d.windows.size(), c.expect.size());
    for (std::size_t i = 0; i < c.expect.size(); ++i) {
      const auto& w = d.windows[i];
      const auto [first, count] = c.expect[i];
      EXPECT_DOUBLE_EQ(w.t0, static_cast<double>(first) * kDt);
      ASSERT_EQ(w.size(), count);
      // Every step, exactly: iL carries the step number.
      for (std::size_t j = 0; j < count; ++j)
        ASSERT_EQ(w.values[channel("iL")][j], double(first + j));
      EXPECT_EQ(w.values[channel("PWM1")][0], sample_at(first)[kPwm1]);
    }
  }
}

TEST(WaveformTrace, FullResolutionGoesToTheEndStateThenToTheEventsInTimeOrder) {
  const std::vector<vsi::bench::report::Marker> events = {{0.2, "e1"}, {0.4, "e2"}};
  // Each of the first two windows ends exactly at an event, and the expected order puts such a
  // window just before its event. The window that ends with the run comes ahead of them all, so it
  // is the last to suffer when the budget runs short.
  const std::vector<vsi::bench::report::ShadedWindow> steady = {
      {0.18, 0.2, "s1", {}, {}}, {0.38, 0.4, "s2", {}, {}}, {0.58, 0.6, "end", {}, {}}};
  std::vector<std::string> order;
  for (const TimeRange& r : vsi::bench::report::full_res_ranges(events, steady, 2e-3, 0.04)) {
    order.push_back(r.label);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"end", "s1", "e1", "s2", "e2"}));
  const auto ranges = vsi::bench::report::full_res_ranges(events, steady, 2e-3, 0.04);
  // Entry 2 is e1, the event at 0.2 s: it starts 2 ms before, at 0.198, and ends 0.04 s after, at
  // 0.24.
  EXPECT_DOUBLE_EQ(ranges[2].start, 0.198);
  EXPECT_DOUBLE_EQ(ranges[2].end, 0.24);
}

TEST(WaveformTrace, StopsAtThePlannedStepsAndKeepsWhatAShortRunGot) {
  // Recording past the plan changes nothing.
  const ReportData full = record(plan_of(100, 10), 150);
  EXPECT_EQ(full.overview.start.size(), 10u);
  EXPECT_DOUBLE_EQ(full.duration, 100 * kDt);
  // A run that stops early closes its last column and keeps a partial window.
  const ReportData part = record(plan_of(100, 10, {{40e-6, 80e-6, "w"}}), 55);
  // At 10 steps a column, 55 steps fill five columns and half of a sixth. The window planned for
  // steps 40 to 79 has received steps 40 to 54, which is 15.
  EXPECT_EQ(part.overview.start.size(), 6u);
  ASSERT_EQ(part.windows.size(), 1u);
  EXPECT_EQ(part.windows[0].size(), 15u);
  EXPECT_THROW(WaveformTrace(plan_of(0, 10)), ReportError);
  WaveformPlan bad = plan_of(10, 10);
  // NaN compares false with everything, so a plain test for dt <= 0 would let it through. The
  // constructor must reject it before anything is recorded.
  bad.dt = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(WaveformTrace{bad}, ReportError);
}

TEST(WaveformTrace, BlocksOfAnySizeRecordWhatSingleStepsRecord) {
  // 5000 steps in 37 columns make 136 steps a column, and the two ranges overlap by 10 steps, so
  // they merge into one window.
  const WaveformPlan plan = plan_of(5000, 37, {{1e-3, 1.3e-3, "a"}, {1.29e-3, 2.5e-3, "b"}});
  const ReportData one = record(plan, 5000);
  std::vector<Sample> samples;
  for (std::size_t k = 0; k < 5000; ++k) samples.push_back(sample_at(k));
  // The columns of the samples, as the bench hands them over.
  std::vector<std::vector<double>> col(vsi::bench::kColumnCount);
  for (const Sample& s : samples) {
    for (std::size_t c = 0; c < col.size(); ++c) col[c].push_back(s.v[c]);
  }
  // The sizes meet the column edges in different ways: 7 does not divide a column, 136 is exactly
  // one, 1024 spans several, and 6000 exceeds the run and becomes a single block of 5000.
  for (const std::size_t block : {7u, 136u, 1024u, 6000u}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    WaveformTrace rec(plan);
    for (std::size_t k = 0; k < 5000; k += block) {
      WaveformTrace::Columns cols;
      // The pointers reach into the vectors in col, which must not grow or move while record()
      // reads them.
      for (std::size_t c = 0; c < col.size(); ++c) cols[c] = col[c].data() + k;
      // The last block is cut to what remains, or the reads would run past the vectors: with
      // blocks of 7 it has 2 steps.
      rec.record(cols, std::min(block, 5000 - k));
    }
    ReportData d;
    rec.finish(d);
    EXPECT_EQ(d.overview.start, one.overview.start);
    EXPECT_EQ(d.overview.values, one.overview.values);
    ASSERT_EQ(d.windows.size(), one.windows.size());
    for (std::size_t w = 0; w < d.windows.size(); ++w) {
      EXPECT_EQ(d.windows[w].t0, one.windows[w].t0);
      EXPECT_EQ(d.windows[w].values, one.windows[w].values);
    }
  }
}

// A valid report that the page and file tests start from and then damage. They rely on its single
// window, labelled "event", and on the markup in the title and scenario text, which the page has
// to escape.
ReportData small_report() {
  ReportData d = record(plan_of(2000, 100, {{500e-6, 800e-6, "event"}}), 2000);
  d.events = {{600e-6, "load step"}};
  d.steady = {{0.0, 1e-3, "steady", {300.0, 0.1, 2.0}, {}}};
  d.scenario_toml = "# </script><script>alert(1)</script> <!-- \n[run]\ndt = 1e-6\n";
  d.title = "Run <1> & \"two\"";
  return d;
}

// Returns the text between open_tag and the next closing script tag. A missing tag is reported
// with EXPECT, because ASSERT cannot be used in a function that returns a value; the test goes on
// with a meaningless string but has already failed.
std::string script_body(const std::string& page, const std::string& open_tag) {
  const std::size_t at = page.find(open_tag);
  EXPECT_NE(at, std::string::npos) << open_tag;
  const std::size_t from = at + open_tag.size();
  return page.substr(from, page.find("</script>", from) - from);
}

TEST(ReportPage, IsOneSelfContainedFileWithTheDataIntact) {
  const std::string page = vsi::bench::report::render_report(small_report());
  // Nothing is loaded from elsewhere.
  for (const char* ref : {"<script src", "<link", "@import", "<iframe", "<img"}) {
    EXPECT_EQ(page.find(ref), std::string::npos) << ref;
  }
  // uPlot and the page script are inlined.
  EXPECT_NE(page.find("var uPlot="), std::string::npos);
  EXPECT_NE(page.find("window.vsiReport"), std::string::npos);
  EXPECT_NE(page.find("The MIT License"), std::string::npos);
  // Text from the data cannot end the data block or add markup.
  const std::string data = script_body(page, "<script type=\"application/json\" id=\"vsi-data\">");
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_NE(data.find("\\u003c/script>\\u003cscript>alert(1)"), std::string::npos);
  EXPECT_NE(page.find("<title>Run &lt;1&gt; &amp; &quot;two&quot;</title>"), std::string::npos);
  // Numbers arrive with six significant digits, figures as given.
  EXPECT_NE(data.find("\"peak_vc_v\":342.5"), std::string::npos);
  EXPECT_NE(data.find("\"steady\":[{"), std::string::npos);
  EXPECT_NE(data.find("\"windows\":[{\"label\":\"event\",\"t0\":0.0005"), std::string::npos);
}

// The page names the figures from the bench's table of figures, handed in its data: the
// script keeps no copy of them.
TEST(ReportPage, FigureLabelsComeFromTheTable) {
  const std::string data = script_body(vsi::bench::report::render_report(small_report()),
                                       "<script type=\"application/json\" id=\"vsi-data\">");
  // Comparing parsed values keeps spacing in the page's JSON from affecting the result.
  EXPECT_EQ(nlohmann::json::parse(data).at("known_figures"), vsi::bench::figure_table_json());
  // The script reads the labels from the data and keeps no copy of its own.
  const std::string_view js = vsi::bench::report::assets::report_js();
  EXPECT_NE(js.find("D.known_figures"), std::string_view::npos);
  for (const vsi::bench::WindowFigure& f : vsi::bench::kWindowFigureTable)
    EXPECT_EQ(js.find(fmt::format("{}: '{}'", f.key, f.label)), std::string_view::npos) << f.key;
  for (const vsi::bench::EventFigure& f : vsi::bench::kEventFigureTable)
    EXPECT_EQ(js.find(fmt::format("{}: '{}'", f.key, f.label)), std::string_view::npos) << f.key;
  for (const vsi::bench::RunFigure& f : vsi::bench::kRunFigureTable)
    EXPECT_EQ(js.find(fmt::format("{}: '{}'", f.key, f.label)), std::string_view::npos) << f.key;
}

TEST(ReportPage, NonFiniteSamplesBecomeGaps) {
  ReportData d = small_report();
  // One bad value goes into a full-resolution window and one into the first overview entry. The
  // overview one is what makes the vc array begin with null below; the other is covered by the
  // search for bare words.
  d.windows[0].values[channel("vc")][3] = std::numeric_limits<double>::quiet_NaN();
  d.overview.values[channel("vc")][0] = std::numeric_limits<double>::infinity();
  const std::string data = script_body(vsi::bench::report::render_report(d),
                                       "<script type=\"application/json\" id=\"vsi-data\">");
  // No value of the form nan, inf or -inf: only inside strings may they appear.
  for (const std::string word : {"nan", "inf"}) {
    for (std::size_t at = data.find(word); at != std::string::npos; at = data.find(word, at + 1)) {
      // Steps back over a minus sign, so that for -inf the character tested is the one before the
      // sign. A bare value follows a bracket, comma or colon; a word inside a string, such as
      // "info", follows a quote or other text and passes.
      const std::size_t before = at > 0 && data[at - 1] == '-' ? at - 1 : at;
      ASSERT_GT(before, 0u);
      EXPECT_EQ(std::string("[,:").find(data[before - 1]), std::string::npos)
          << data.substr(before - 1, 12);
    }
  }
  EXPECT_NE(data.find("\"vc\":[null,"), std::string::npos);
}

TEST(ReportPage, RejectsInconsistentData) {
  struct Case {
    const char* what;
    void (*spoil)(ReportData&);
    const char* message;
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in Case. The
  // indices 1 and 3 must match the places of vc and iL in channels(), because the messages name
  // those channels.
  const Case cases[] = {
      {"figures not JSON", [](ReportData& d) { d.figures_json = "{\"a\": "; }, "not valid JSON"},
      {"short overview channel", [](ReportData& d) { d.overview.values[1].pop_back(); },
       "overview channel 'vc'"},
      {"short window channel", [](ReportData& d) { d.windows[0].values[3].pop_back(); },
       "window 'event' channel 'iL'"},
      {"overlapping windows", [](ReportData& d) { d.windows.push_back(d.windows[0]); }, "overlaps"},
      {"no step length", [](ReportData& d) { d.dt = 0.0; }, "step length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh report, so one fault cannot hide behind the message of
    // another.
    ReportData d = small_report();
    c.spoil(d);
    try {
      (void)vsi::bench::report::render_report(d);
      ADD_FAILURE() << "no error";
    } catch (const ReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Gives each test an empty directory of its own, so that entries() can show a leftover temporary
// file as an extra entry.
class ReportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time apart. The directory is
    // removed first in case an earlier process with the same id left one; removing a missing path
    // is no error.
    dir_ = fs::temp_directory_path() /
           ("vsi-report-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(ReportFile, IsWrittenWholeAndReadable) {
  const ReportData d = small_report();
  const fs::path out = dir_ / "run.html";
  { std::ofstream(out) << "an older report"; }
  vsi::bench::report::write_report(out.string(), d);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // The comparison renders the same data again, so it also needs render_report() to give identical
  // text for identical input.
  EXPECT_EQ(text.str(), vsi::bench::report::render_report(d));
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // A temporary file created for its owner alone would keep that mode through a rename, so the
  // finished page is checked for read access by others.
  EXPECT_NE(st.st_mode & S_IROTH, 0u);
}

TEST_F(ReportFile, AFailedWriteLeavesNoFile) {
  ReportData bad = small_report();
  bad.figures_json = "not json";
  const fs::path out = dir_ / "run.html";
  EXPECT_THROW(vsi::bench::report::write_report(out.string(), bad), ReportError);
  EXPECT_EQ(entries(), 0u);

  // Bad data raises ReportError, while a path that cannot be written raises OutputError, whose
  // message must name the path as given.
  const fs::path missing = dir_ / "no-such-dir" / "run.html";
  try {
    vsi::bench::report::write_report(missing.string(), small_report());
    ADD_FAILURE() << "no error";
  } catch (const vsi::bench::OutputError& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  // Joining with an empty name leaves a path that ends in a separator, so it names the directory
  // and no file.
  EXPECT_THROW(vsi::bench::report::write_report((dir_ / "").string(), small_report()),
               vsi::bench::OutputError);
  EXPECT_EQ(entries(), 0u);
}

// The spectrum of one fundamental cycle: a fundamental and a sideband near
// the carrier come out at their bins with their amplitudes, nothing leaks
// where nothing is, the bins stop at the asked frequency (or Nyquist), and
// a cycle with a non-finite sample has no spectrum.
TEST(Spectrum, BinsOfOneCycleHoldTheirAmplitudes) {
  constexpr std::size_t kN = 20000;  // one 50 Hz cycle
  const double w = 2.0 * std::acos(-1.0) * 50.0;
  std::vector<double> x(kN);
  for (std::size_t j = 0; j < kN; ++j) {
    const double t = static_cast<double>(j) * kDt;
    x[j] =
        311.0 * std::sin(w * t) + 1.5 * std::cos(196.0 * w * t + 0.3) + 0.2 * std::sin(3.0 * w * t);
  }
  // The samples span exactly 20 ms, so bins lie 50 Hz apart and each component completes whole
  // cycles; that is why tolerances as tight as 1e-9 hold. Entry i is the bin at (i + 1) * 50 Hz,
  // with none for the mean: entry 195 is 9800 Hz, and 30 kHz gives 600 entries.
  const report::Spectrum s = report::amplitude_spectrum(x.data(), kN, kDt, 30e3);
  EXPECT_DOUBLE_EQ(s.bin_hz, 50.0);
  ASSERT_EQ(s.amplitude.size(), 600u);
  EXPECT_NEAR(s.amplitude[0], 311.0, 1e-9);
  EXPECT_NEAR(s.amplitude[2], 0.2, 1e-9);
  EXPECT_NEAR(s.amplitude[195], 1.5, 1e-9);
  EXPECT_LT(s.amplitude[1], 1e-9);
  EXPECT_LT(s.amplitude[400], 1e-9);

  // A limit above Nyquist is cut to 500 kHz, which at 50 Hz a bin is 10000 entries, or kN / 2.
  EXPECT_EQ(report::amplitude_spectrum(x.data(), kN, kDt, 1e9).amplitude.size(), kN / 2);
  // Every bin sums over all samples, so a single NaN would spoil them all; an empty result is
  // expected instead. Two samples are likewise too few for a spectrum.
  x[123] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(report::amplitude_spectrum(x.data(), kN, kDt, 30e3).amplitude.empty());
  EXPECT_TRUE(report::amplitude_spectrum(x.data(), 2, kDt, 30e3).amplitude.empty());
}

}  // namespace
