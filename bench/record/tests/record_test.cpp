// The CSV sink decimates on the step grid across chunk boundaries; the
// JSON carries the named figures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bench/figures/figure_table.h"
#include "bench/record/csv_sink.h"
#include "bench/record/figures_output.h"
#include "bench/record/number_format.h"
#include "bench/scenario/scenario.h"

namespace {

using namespace vsi::bench;

// Returns a new directory's path, or an empty string when mkdtemp fails. mkdtemp replaces the
// XXXXXX inside tmpl's own buffer and returns a pointer into it, so the path is copied out before
// tmpl goes.
std::string fresh_dir() {
  std::string tmpl = testing::TempDir() + "/record_XXXXXX";
  char* d = ::mkdtemp(tmpl.data());
  return d != nullptr ? std::string(d) : std::string();
}

// A file that cannot be opened reads as an empty string, so a missing CSV shows up as a failed
// header comparison in the caller.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CsvSink, DecimatesOnTheStepGridAcrossChunks) {
  const std::string path = fresh_dir() + "/w.csv";
  // 7 does not divide the chunk length of 1024, so the grid enters each chunk at a different row:
  // row 0 of the first, row 5 of the second (step 1029), row 3 of the third (step 2051) and row 1
  // of the last (step 3073).
  CsvSink csv(path, 7);
  Recorder rec({&csv});
  Scenario sc;
  RunInfo info;
  info.scenario = &sc;
  rec.begin(info);
  // Three full chunks go out from push(); the five steps left over reach the sink only through
  // end().
  const std::uint64_t steps = 3 * kChunkSteps + 5;
  for (std::uint64_t k = 0; k < steps; ++k) {
    // Zeroed so that the columns not set below print as plain 0 in the expected rows.
    Sample s{};
    s[kT] = static_cast<double>(k);
    s[kVc] = 0.5 * static_cast<double>(k);
    s[kEk] = -1.0;
    rec.push(s);
  }
  rec.end();
  // The file is read back only after commit(), which is when a sink puts its output in place.
  rec.commit(Figures{});
  std::istringstream in(read_file(path));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "t,vref,vc,iL,io,PWM1,PWM2,uk,rd,vk,ek");
  std::uint64_t expect = 0;
  while (std::getline(in, line)) {
    std::ostringstream row;
    // The stream's default six significant digits are enough here: the largest vc is 0.5 · 3073 =
    // 1536.5, so both formatters give the same text.
    row << expect << ",0," << 0.5 * static_cast<double>(expect) << ",0,0,0,0,0,0,0,-1";
    EXPECT_EQ(line, row.str());
    expect += 7;
  }
  // The loop above would also pass on a file cut short, so the end is checked too: 3077 steps give
  // (3077 + 6) / 7 = 440 rows, and expect stops at 3080.
  EXPECT_EQ(expect, (steps + 6) / 7 * 7);  // every row on the grid, none missing
}

TEST(FiguresJson, UsesTheFigureNames) {
  Figures f;
  f.windows.push_back({0.18, 0.2, 311.5, -8.0, 0.16, 1.8, 2.1, 31.0, 0.0, std::nullopt, {}});
  f.windows.push_back({0.28, 0.3, 311.2, -10.0, 0.06, 1.4, 1.7, 42.0, 45.6, 1.43, {}});
  f.events.push_back({0.2, "load_R", 4.84, 9.9, std::nullopt, std::nullopt, std::nullopt});
  f.events.push_back({0.25, "load_R", kOpenCircuit, 5.0, 0.01, 0.008, std::nullopt});
  f.peak_il_a = 82.5;
  f.peak_vc_v = 321.3;
  f.unk_min = -0.8;
  f.unk_max = 0.81;
  const auto j = nlohmann::json::parse(figures_json(f));
  const auto& w = j.at("windows").at(0);
  // An absent optional must still have its key, with null as the value, so contains() holds for
  // io_crest_factor here as well.
  for (const char* key :
       {"start", "end", "amplitude_v", "phase_deg", "amplitude_error_pct", "thd_pct",
        "distortion_pct", "rms_error_v", "io_rms_a", "io_crest_factor"}) {
    EXPECT_TRUE(w.contains(key)) << key;
  }
  EXPECT_EQ(w.at("amplitude_v"), 311.5);
  EXPECT_TRUE(w.at("io_crest_factor").is_null());  // no load current
  EXPECT_EQ(j.at("windows").at(1).at("io_crest_factor"), 1.43);
  const auto& e = j.at("events");
  EXPECT_EQ(e.at(0).at("kind"), "load_R");
  EXPECT_EQ(e.at(0).at("peak_deviation_pct"), 9.9);
  EXPECT_TRUE(e.at(0).at("recovery_s").is_null());  // did not settle
  EXPECT_EQ(e.at(1).at("value"), "open");
  EXPECT_EQ(e.at(1).at("recovery_s"), 0.01);
  EXPECT_EQ(j.at("peak_il_a"), 82.5);
  EXPECT_EQ(j.at("peak_vc_v"), 321.3);
  EXPECT_EQ(j.at("unk").at("min"), -0.8);
  EXPECT_EQ(j.at("unk").at("max"), 0.81);
  EXPECT_EQ(j.at("saturated"), false);
}

// Every figure of the table is in the JSON under its key, with the value of the member the
// table names (a distinct value per figure, so that two rows swapped would show), and the
// table's heading of every window and event figure is in the table on stdout.
TEST(FiguresJson, EveryFigureOfTheTableUnderItsKey) {
  Figures f;
  f.windows.resize(1);
  f.events.resize(1);
  double v = 1.0;
  for (const WindowFigure& x : kWindowFigureTable) {
    // A table row points either at an optional member or at a plain number; optional() tells which
    // of the two pointers may be used.
    if (x.member.optional()) {
      f.windows[0].*x.member.maybe = v;
    } else {
      f.windows[0].*x.member.number = v;
    }
    v += 1.0;
  }
  for (const EventFigure& x : kEventFigureTable) {
    if (x.member.optional()) {
      f.events[0].*x.member.maybe = v;
    } else {
      f.events[0].*x.member.number = v;
    }
    v += 1.0;
  }
  for (const RunFigure& x : kRunFigureTable) {
    // Only figures with kept(x) are assigned. The increment comes before the store, so these
    // values also stay distinct from those of the windows and events.
    if (kept(x)) f.*x.member = (v += 1.0);
  }
  f.saturated = true;
  const auto j = nlohmann::json::parse(figures_json(f));
  // Counting restarts and walks the tables in the order used for filling, so the two sets of loops
  // must stay in step.
  v = 1.0;
  for (const WindowFigure& x : kWindowFigureTable) {
    EXPECT_EQ(j.at("windows").at(0).at(std::string(x.key)), v) << x.key;
    v += 1.0;
  }
  for (const EventFigure& x : kEventFigureTable) {
    EXPECT_EQ(j.at("events").at(0).at(std::string(x.key)), v) << x.key;
    v += 1.0;
  }
  for (const RunFigure& x : kRunFigureTable) {
    if (x.json.empty()) continue;
    std::string path = "/";  // "unk.min" is /unk/min
    path += x.json;
    std::replace(path.begin(), path.end(), '.', '/');
    const nlohmann::json::json_pointer at(path);
    // The expected value comes from x.value(f), not from the counter, because figures without
    // kept(x) were given no number above.
    EXPECT_EQ(j.at(at), x.value(f)) << x.key;
  }
  const std::string table = figures_table(f);
  for (const WindowFigure& x : kWindowFigureTable) {
    EXPECT_NE(table.find(std::string(x.column.heading)), std::string::npos) << x.key;
  }
  for (const EventFigure& x : kEventFigureTable) {
    EXPECT_NE(table.find(std::string(x.column.heading)), std::string::npos) << x.key;
  }
}

}  // namespace

namespace {

// append_number copies a whole 32-byte slot however short the text is, so buf must hold at least
// 32 bytes. No terminator is written; the returned end bounds the string.
std::string text_of(double x) {
  char buf[40];
  char* end = vsi::bench::append_number(buf, x);
  return std::string(buf, end);
}

TEST(NumberFormat, TenSignificantDigitsWithoutExponent) {
  // 999.99999996 tests the carry: scaled by 10^7 and rounded it becomes 10^10, eleven digits with
  // seven after the point, hence "1000". 1e9 and 5e-5 lie just outside the fast range and take
  // fmt's form, and -0.0 loses its sign because zero is written as a lone '0'.
  const std::pair<double, const char*> cases[] = {{0.0, "0"},
                                                  {-0.0, "0"},
                                                  {1.0, "1"},
                                                  {-1.0, "-1"},
                                                  {0.25, "0.25"},
                                                  {311.0004532, "311.0004532"},
                                                  {0.00025, "0.00025"},
                                                  {0.1, "0.1"},
                                                  {123456789.0, "123456789"},
                                                  {2e-4, "0.0002"},
                                                  {999.99999996, "1000"},
                                                  {-64.28, "-64.28"},
                                                  {1.0 / 3.0, "0.3333333333"},
                                                  {2.0 / 3.0 * 1e5, "66666.66667"},
                                                  {1e9, "1000000000"},
                                                  {5e-5, "5e-05"},
                                                  {std::nan(""), "nan"}};
  for (const auto& [x, s] : cases) EXPECT_EQ(text_of(x), s) << x;
}

TEST(NumberFormat, ReadsBackWithinTenDigits) {
  // Every decade of the fast range, at awkward mantissas.
  for (double e = -4; e < 9; e += 1.0) {
    for (double m :
         {1.0, 1.0000000001, 1.23456789012, 3.14159265358979, 9.99999999949, 9.9999999995}) {
      const double x = m * std::pow(10.0, e);
      for (double v : {x, -x}) {
        const double back = std::stod(text_of(v));
        // Half a unit of the tenth digit is at most 5e-10 of the value, reached when the mantissa
        // is near 1; the small excess in the factor leaves room for floating-point rounding.
        EXPECT_NEAR(back, v, 5.000001e-10 * std::fabs(v)) << text_of(v);
      }
    }
  }
}

}  // namespace
