// Results of a sweep: the CSV and JSON layout, the ensemble statistics, and
// shards merged back into the same bytes as the whole sweep, or refused.
#include "bench/sweep/results.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bench/figures/figure_table_json.h"
#include "bench/sweep/page.h"
#include "bench/sweep/part_file.h"
#include "bench/sweep/plan.h"
#include "bench/sweep/sweep_assets.h"
#include "bench/testing/command.h"

namespace {

using namespace vsi::bench::sweep;

// Two axis values times three ensemble members give 6 runs, numbered point by point: runs 0 to 2
// are point 0 (4.84) and runs 3 to 5 are point 1 ("open"). The row numbers, medians and shard
// contents expected below all rest on this order.
constexpr const char* kSweep = R"(
ensemble = 3
[[axis]]
key = "load.R"
values = [4.84, "open"]
)";

// Made-up figures for every run of kSweep: run r has THD r, and run 4 failed.
Results fake_results(const char* text = kSweep) {
  const SweepFile sw = parse_sweep(text, "s.toml");
  Results r;
  r.resolved = resolved_json(sw);
  r.fingerprint = fingerprint(r.resolved, "exact");
  r.engine = "exact";
  r.library = "libvsi_servo.so";
  r.sweep_text = sw.text;
  r.scenario_text = sw.scenario_text;
  const auto cols = swept_columns(sw);
  // The same cols names the swept columns here and goes to result_of for each row, so names and
  // values stay in one order.
  for (const auto& c : cols) r.swept.push_back(c.key);
  r.members = sw.ensemble.members;
  r.samples = sw.samples();
  for (std::uint64_t run = 0; run < sw.runs(); ++run) {
    vsi::bench::Figures f;
    f.windows.resize(2);
    f.windows[0].thd_pct = static_cast<double>(run);
    // A third has no exact decimal form, so its printed digits show whether the CSV keeps enough
    // of them to read the same double back.
    f.windows[1].io_crest_factor = 1.0 / 3.0;
    f.events.resize(1);
    f.events[0].peak_deviation_pct = 0.1 * static_cast<double>(run);
    // The product is evaluated left to right, so 1e308 * 10.0 is infinite before the run number
    // comes in. Run 0 then gets infinity times 0, which is NaN, so no run has a finite peak_il_a.
    f.peak_il_a = 1e308 * 10.0 * static_cast<double>(run);  // inf from run 1 on
    if (run == 4) {
      f.failed = true;
      // The comma and the double quotes are there for the CSV test: unquoted, this text would
      // split into several fields.
      f.failure = "vc not finite, from t = 0.1 s, \"really\"";
    }
    r.rows.push_back(result_of(run, run_scenario(sw, run), cols, f));
  }
  return r;
}

TEST(SweepResults, CsvHasOneRowPerRunWithEveryColumn) {
  const std::string csv = results_csv(fake_results());
  std::istringstream in(csv);
  std::string header, row;
  std::getline(in, header);
  // rfind with position 0 can match only at the start, so this is a prefix test that doesn't
  // search the rest of the header.
  EXPECT_EQ(header.rfind("run,point,sample,member,load.R,reference.amplitude,w0.amplitude_v,", 0),
            0u)
      << header;
  EXPECT_NE(header.find(
                ",w1.io_crest_factor,e0.peak_deviation_pct,e0.recovery_s,e0.settling_s,peak_il_a,"),
            std::string::npos);
  EXPECT_NE(header.find(",saturated,failed,message"), std::string::npos);
  int rows = 0;
  while (std::getline(in, row)) {
    ++rows;
    // rows counts from 1, so the 4th row is run 3: point 1, sample 0, member 0, the first one with
    // the open load.
    if (rows == 4) {
      EXPECT_EQ(row.rfind("3,1,0,0,open,311,", 0), 0u) << row;
    }
    // The 5th row is run 4, the failed one. Its message is wrapped in quotes and each inner quote
    // is doubled, hence the three quotes at the end.
    if (rows == 5) {
      EXPECT_NE(row.find(",true,\"vc not finite, from t = 0.1 s, \"\"really\"\"\""),
                std::string::npos)
          << row;
    }
  }
  // This count also guards the checks inside the loop, which would be skipped without a failure if
  // the CSV had fewer rows.
  EXPECT_EQ(rows, 6);
  EXPECT_NE(csv.find(",0.3333333333333333,"), std::string::npos);  // round-trip digits
}

// The sweep's figure columns are the table of figures' keys, window by window and event by
// event, then the run's columns; the page gets the table's labels in its data, and its
// script keeps no copy of them.
TEST(SweepResults, FigureColumnsAndPageLabelsComeFromTheTable) {
  const Results r = fake_results();
  std::string expect;
  for (int w = 0; w < 2; ++w) {
    for (const vsi::bench::WindowFigure& f : vsi::bench::kWindowFigureTable)
      expect += fmt::format(",w{}.{}", w, f.key);
  }
  for (const vsi::bench::EventFigure& f : vsi::bench::kEventFigureTable)
    expect += fmt::format(",e0.{}", f.key);
  for (const vsi::bench::RunFigure& f : vsi::bench::kRunFigureTable) {
    // Run figures without the column flag have no column in the CSV, so they are left out of the
    // expected header.
    if (f.column) expect += fmt::format(",{}", f.key);
  }
  const std::string csv = results_csv(r);
  const std::string header = csv.substr(0, csv.find('\n'));
  // The expected keys are matched as one unbroken stretch right after the last swept column, so a
  // missing, extra or reordered figure column fails the test.
  EXPECT_NE(header.find(",reference.amplitude" + expect + ","), std::string::npos) << header;

  const std::string page = sweep_page(r);
  const std::string open_tag = "<script type=\"application/json\" id=\"vsi-data\">";
  const std::size_t from = page.find(open_tag) + open_tag.size();
  // The closing tag is searched from the start of the data, since the page may close other scripts
  // before it.
  const auto data = nlohmann::json::parse(page.substr(from, page.find("</script>", from) - from));
  EXPECT_EQ(data.at("known_figures"), vsi::bench::figure_table_json());
  // The script reads the labels from the data and keeps no copy of its own.
  const std::string_view js = assets::sweep_js();
  EXPECT_NE(js.find("D.known_figures"), std::string_view::npos);
  for (const vsi::bench::WindowFigure& f : vsi::bench::kWindowFigureTable)
    EXPECT_EQ(js.find(fmt::format("{}: '{}'", f.key, f.label)), std::string_view::npos) << f.key;
  for (const vsi::bench::RunFigure& f : vsi::bench::kRunFigureTable)
    EXPECT_EQ(js.find(fmt::format("{}: '{}'", f.key, f.label)), std::string_view::npos) << f.key;
}

TEST(SweepResults, JsonHoldsRunsAndEnsembleStatistics) {
  const auto j = nlohmann::json::parse(results_json(fake_results()));
  ASSERT_EQ(j.at("runs").size(), 6u);
  EXPECT_EQ(j["runs"][3]["values"]["load.R"], "open");
  // JSON has no infinity or NaN, so a figure that is not finite is written as null.
  EXPECT_TRUE(j["runs"][1]["figures"]["peak_il_a"].is_null());  // infinite
  // fake_results never sets recovery_s; a figure without a value keeps its key and holds null.
  EXPECT_TRUE(j["runs"][0]["figures"]["e0.recovery_s"].is_null());
  ASSERT_EQ(j.at("points").size(), 2u);
  const auto& p0 = j["points"][0];
  EXPECT_EQ(p0["members"], 3);
  EXPECT_EQ(p0["failed"], 0);
  // Point 0 holds runs 0, 1 and 2, whose THD equals their run number: minimum 0, median 1, maximum
  // 2.
  EXPECT_EQ(p0["figures"]["w0.thd_pct"]["median"], 1.0);
  EXPECT_EQ(p0["figures"]["w0.thd_pct"]["min"], 0.0);
  EXPECT_EQ(p0["figures"]["w0.thd_pct"]["max"], 2.0);
  // Point 1: run 4 failed and is left out, so the median of 3 and 5 is 4.
  const auto& p1 = j["points"][1];
  EXPECT_EQ(p1["failed"], 1);
  EXPECT_EQ(p1["figures"]["w0.thd_pct"]["median"], 4.0);
  EXPECT_EQ(j["sweep"]["runs"], 6);
  EXPECT_EQ(j["sweep"]["axes"][0]["values"][1], "open");
}

// Gives each test a scratch folder of its own, removed afterwards with all the parts written into
// it.
class Shards : public testing::Test {
 protected:
  void SetUp() override { dir_ = vsi::testing_support::make_scratch_dir("shards"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes the parts of `r` split N ways and returns their folder.
  std::string write_parts(const Results& r, std::uint64_t n, const std::string& sub) {
    const std::string d = dir_ + "/" + sub;
    std::filesystem::create_directories(d);
    for (std::uint64_t k = 0; k < n; ++k) {
      // Each part starts as a full copy and loses only its rows, so the sweep's description and
      // fingerprint are the same in all parts.
      Results part = r;
      part.rows.clear();
      for (const std::uint64_t run : shard_runs(r.rows.size(), k, n)) {
        // Indexing by run number works because fake_results stores run r at position r.
        part.rows.push_back(r.rows[run]);
      }
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before a merge reads it.
      std::ofstream(d + "/" + part_name(k, n)) << part_text(part, k, n);
    }
    return d;
  }
  std::string dir_;
};

TEST_F(Shards, MergedPartsGiveTheSameBytes) {
  const Results whole = fake_results();
  // One shard is the whole sweep in a single part, 4 does not divide the 6 runs evenly, and 6
  // leaves one run per part.
  for (const std::uint64_t n : {1u, 2u, 4u, 6u}) {
    const Results merged = merge_parts({write_parts(whole, n, fmt::format("n{}", n))});
    EXPECT_EQ(results_csv(merged), results_csv(whole)) << n << " shards";
    EXPECT_EQ(results_json(merged), results_json(whole)) << n << " shards";
  }
  // Parts given one by one, in any order, from several folders.
  const std::string d = write_parts(whole, 3, "three");
  const Results merged = merge_parts(
      {d + "/" + part_name(2, 3), d + "/" + part_name(0, 3), d + "/" + part_name(1, 3)});
  EXPECT_EQ(results_json(merged), results_json(whole));
}

// Passes only if the merge throws a SweepError whose message contains the expected text. An
// exception of another type is not caught here and fails the calling test.
void expect_refused(const std::vector<std::string>& parts, const std::string& expect) {
  try {
    merge_parts(parts);
    ADD_FAILURE() << "merged; expected: " << expect;
  } catch (const SweepError& e) {
    EXPECT_NE(std::string(e.what()).find(expect), std::string::npos) << e.what();
  }
}

TEST_F(Shards, MergeRefusesPartsThatDoNotMakeOneSweep) {
  const Results whole = fake_results();
  const std::string d = write_parts(whole, 3, "a");
  expect_refused({d + "/" + part_name(0, 3), d + "/" + part_name(2, 3)},
                 "shards missing: 1 (of 3)");
  // The folder already supplies shards 0, 1 and 2, so naming one of its files again makes a
  // duplicate.
  expect_refused({d, d + "/" + part_name(1, 3)}, "shard 1 of 3 is given twice");

  std::string other(kSweep);
  // 12 is the length of "ensemble = 3". Two members make a different sweep of 4 runs, while its
  // three part files keep the same names, so only their contents tell them apart.
  other.replace(other.find("ensemble = 3"), 12, "ensemble = 2");
  const std::string o = write_parts(fake_results(other.c_str()), 3, "other");
  expect_refused({d + "/" + part_name(0, 3), o + "/" + part_name(1, 3), d + "/" + part_name(2, 3)},
                 "are parts of different sweeps");

  const std::string four = write_parts(whole, 4, "four");
  expect_refused({d + "/" + part_name(0, 3), four + "/" + part_name(1, 4)}, "is shard 1 of 4, but");

  // This is valid JSON without a part's marker; the next file has the marker but is cut off, and
  // must be reported as invalid JSON instead.
  std::ofstream(dir_ + "/junk.json") << "{\"rows\": []}";
  expect_refused({dir_ + "/junk.json"}, "is not a part of a vsibench sweep");
  std::ofstream(dir_ + "/broken.json") << "{\"vsibench_sweep_part\": 1, \"rows\": [";
  expect_refused({dir_ + "/broken.json"}, "is not valid JSON");
  std::filesystem::create_directories(dir_ + "/empty");
  expect_refused({dir_ + "/empty"}, "holds no part file");
  expect_refused({dir_ + "/nothing"}, "no such part file or folder");

  // A part whose rows were tampered with: a run of another shard.
  std::istringstream lines(vsi::testing_support::read_file(d + "/" + part_name(1, 3)));
  std::string header, row;
  std::getline(lines, header);
  std::getline(lines, row);
  auto j = nlohmann::json::parse(row);
  j["run"] = 0;
  // The header is copied unchanged, so the part still belongs to this sweep and only its row is
  // wrong. It goes into the parent folder, which leaves the sound part in place.
  std::ofstream(dir_ + "/" + part_name(1, 3)) << header << "\n" << j.dump() << "\n";
  expect_refused(
      {d + "/" + part_name(0, 3), dir_ + "/" + part_name(1, 3), d + "/" + part_name(2, 3)},
      "line 2: run 0 where shard 1 of 3 has run 1");
}

}  // namespace

namespace {

using vsi::bench::sweep::Yield;
using vsi::bench::sweep::yield_of;

// The Wilson interval at the edges and in between (values from its formula with z = 1.96).
TEST(SweepYield, WilsonInterval) {
  // With z² = 3.8416, 21 of 21 gives a lower bound of 21 / (21 + 3.8416) = 0.8454, and 0 of 21
  // mirrors it with an upper bound of 0.1546. For 0 of 0 the formula would divide by zero; all
  // three values are expected to be 0.
  struct Case {
    std::uint64_t passed, runs;
    double fraction, low, high;
  };
  const Case cases[] = {
      {15, 21, 15.0 / 21, 0.5004, 0.8619},
      {21, 21, 1.0, 0.8454, 1.0},
      {0, 21, 0.0, 0.0, 0.1546},
      {1, 1, 1.0, 0.2065, 1.0},
      {0, 0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const Yield y = yield_of(c.passed, c.runs);
    EXPECT_NEAR(y.fraction, c.fraction, 1e-12) << c.passed << "/" << c.runs;
    // The expected bounds are written to four decimals, hence a wider tolerance than for the
    // fraction.
    EXPECT_NEAR(y.low, c.low, 1e-4) << c.passed << "/" << c.runs;
    EXPECT_NEAR(y.high, c.high, 1e-4) << c.passed << "/" << c.runs;
  }
}

// Pass/fail columns per limit, the overall pass column, and the yield in the JSON; a row
// keeps its checks through the exact form that parts and workers carry.
TEST(SweepYield, LimitColumnsAndYield) {
  Results r = fake_results();
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    RunResult& row = r.rows[i];
    // Runs 0 and 3 miss the THD limit. Run 4 meets both limits but failed, so it doesn't pass
    // either, which leaves runs 1, 2 and 5.
    const bool thd = i % 3 != 0;
    row.limits = {{"w0.thd_pct", thd}, {"peak_il_a", true}};
    row.passed = thd && !row.failed;
  }
  const std::string csv = results_csv(r);
  EXPECT_NE(csv.find(",pass.w0.thd_pct,pass.peak_il_a,pass,loop.stable,"), std::string::npos)
      << csv.substr(0, csv.find('\n'));
  const auto j = nlohmann::json::parse(results_json(r));
  std::uint64_t passed = 0;
  // Reading through the optional is valid because the loop above set passed in every row.
  for (const RunResult& row : r.rows) passed += *row.passed ? 1u : 0u;
  EXPECT_EQ(j.at("yield").at("passed"), passed);
  // The yield is taken over all 6 runs, the failed one included, so it is 3 of 6 here.
  EXPECT_EQ(j.at("yield").at("runs"), r.rows.size());
  EXPECT_EQ(j.at("runs").at(0).at("limits").at("w0.thd_pct"), false);
  EXPECT_TRUE(j.at("points").at(0).contains("yield"));
  const RunResult back = exact_row(exact_row_json(r.rows[1]), "test");
  EXPECT_EQ(back.limits, r.rows[1].limits);
  EXPECT_EQ(back.passed, r.rows[1].passed);
  // No limits, no such columns.
  EXPECT_EQ(results_csv(fake_results()).find(",pass"), std::string::npos);
}

}  // namespace
