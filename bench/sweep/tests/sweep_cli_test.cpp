// vsibench sweep and sweep-merge as a user runs them: rows equal to plain
// runs, results independent of --jobs and of sharding, failed runs as rows,
// bad arguments, and a sweep stopped by SIGTERM leaving nothing behind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/testing/command.h"

namespace {

using vsi::testing_support::read_file;
using Json = nlohmann::json;

// The 400 µH points are unstable; a loose [metrics] unk_bound lets their runs grow for the
// whole 0.06 s instead of failing once they lose control, so that every row has figures.
constexpr const char* kGrid = R"(ensemble = 2
[run]
duration = 0.06
[metrics]
unk_bound = 1e300
[[events]]
time = 0.04
load_R = 4.84
[[axis]]
key = "filter.L"
values = [200e-6, 300e-6, 400e-6]
[[axis]]
key = "filter.C"
from = 50e-6
to = 90e-6
count = 3
)";

class SweepCli : public vsi::testing_support::ScratchFolderTest {
 protected:
  SweepCli() : ScratchFolderTest("sweepcli", VSIBENCH) {}
  void expect_same_results(const std::string& a, const std::string& b) const {
    for (const char* f : {"results.csv", "results.json", "sweep.html", "results.mat"}) {
      const std::string x = read_file(path(a) + "/" + f), y = read_file(path(b) + "/" + f);
      EXPECT_FALSE(x.empty()) << a << "/" << f;
      EXPECT_TRUE(x == y) << f << " differs between " << a << " and " << b;
    }
  }
};

TEST_F(SweepCli, ResultsAreTheSameAtAnyJobCountAndMergedFromShards) {
  write("grid.toml", kGrid);
  auto r = run("sweep grid.toml --jobs 1 --out one");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("18 runs (0 failed)"), std::string::npos) << r.out;
  r = run("sweep grid.toml --jobs 7 --out seven");
  ASSERT_EQ(r.code, 0) << r.err;
  expect_same_results("one", "seven");

  for (int k = 0; k < 4; ++k) {
    r = run(fmt::format("sweep grid.toml --jobs 2 --shard {}/4 --out parts", k));
    ASSERT_EQ(r.code, 0) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(path("parts/results.csv")));
  r = run("sweep-merge parts --out merged");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("merged 18 runs"), std::string::npos) << r.out;
  expect_same_results("one", "merged");
  // sweep --merge is the same command, the part files named one by one or by their folder.
  r =
      run("sweep --merge parts/part-0-of-4.json parts/part-1-of-4.json parts/part-2-of-4.json "
          "parts/part-3-of-4.json --out merged2");
  ASSERT_EQ(r.code, 0) << r.err;
  expect_same_results("one", "merged2");

  // A part run with another block file is from another sweep.
  std::filesystem::copy_file(VSI_BLOCK_LIBRARY, path("other.so"));
  std::ofstream(path("other.so"), std::ios::app) << "another build";
  r = run("sweep grid.toml --library other.so --shard 1/2 --out mixed");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run("sweep grid.toml --shard 0/2 --out mixed");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run("sweep-merge mixed --out bad");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("are parts of different sweeps"), std::string::npos) << r.err;

  // A missing and a duplicated shard are refused.
  std::filesystem::remove(path("parts/part-2-of-4.json"));
  r = run("sweep-merge parts --out bad");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("shards missing: 2 (of 4)"), std::string::npos) << r.err;
  r = run("sweep-merge parts parts/part-1-of-4.json --out bad");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("shard 1 of 4 is given twice"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("bad/results.csv")));
}

// --require replaces the base scenario's limit of its key in every run; it is
// part of the sweep (its fingerprint), so shards run with different
// requirements do not merge, and shards run with the same ones merge into
// the sweep run whole.
TEST_F(SweepCli, RequireReplacesTheBaseLimitAndTellsSweepsApart) {
  write("grid.toml", std::string(kGrid) + "[limits]\nw1.thd_pct = 1e9\n");
  auto r = run("sweep grid.toml --out loose");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("yield: 18 of 18 runs pass every limit"), std::string::npos) << r.out;
  r = run("sweep grid.toml --require w1.thd_pct=0.001 --out strict");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.out.find("yield: 0 of 18 runs pass every limit"), std::string::npos) << r.out;
  const Json loose = Json::parse(read_file(path("loose/results.json")));
  const Json strict = Json::parse(read_file(path("strict/results.json")));
  EXPECT_NE(loose["fingerprint"], strict["fingerprint"]);
  ASSERT_EQ(strict["sweep"]["base"]["limits"].size(), 1u);
  EXPECT_EQ(strict["sweep"]["base"]["limits"][0]["limit"], 0.001);

  r = run("sweep grid.toml --require w1.thd_pct=0.001 --shard 0/2 --out parts");
  EXPECT_EQ(r.code, 3) << r.err;
  r = run("sweep grid.toml --require w1.thd_pct=0.001 --shard 1/2 --out parts");
  EXPECT_EQ(r.code, 3) << r.err;
  r = run("sweep-merge parts --out merged");
  EXPECT_EQ(r.code, 3) << r.err;
  expect_same_results("strict", "merged");
  r = run("sweep grid.toml --shard 1/2 --out mixed");
  ASSERT_EQ(r.code, 0) << r.err;
  std::filesystem::copy_file(path("parts/part-0-of-2.json"), path("mixed/part-0-of-2.json"));
  r = run("sweep-merge mixed --out bad");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("are parts of different sweeps"), std::string::npos) << r.err;
}

TEST_F(SweepCli, ToleranceStudyRepeatsForItsSeedOnly) {
  const std::string study =
      "events = []\n[run]\nduration = 0.05\n[tolerance]\nsamples = 6\nseed = {}\n"
      "\"filter.L\" = {{ distribution = \"uniform\", width = 10 }}\n"
      "\"filter.C\" = {{ distribution = \"normal\", width = 5 }}\n";
  write("a.toml", fmt::format(fmt::runtime(study), 11));
  write("b.toml", fmt::format(fmt::runtime(study), 11));
  write("c.toml", fmt::format(fmt::runtime(study), 12));
  for (const char* f : {"a", "b", "c"}) {
    const auto r = run(fmt::format("sweep {}.toml --out {}", f, f));
    ASSERT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(read_file(path("a/results.csv")), read_file(path("b/results.csv")));
  EXPECT_NE(read_file(path("a/results.csv")), read_file(path("c/results.csv")));
  const Json a = Json::parse(read_file(path("a/results.json")));
  const Json c = Json::parse(read_file(path("c/results.json")));
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NE(a["runs"][i]["values"]["filter.L"], c["runs"][i]["values"]["filter.L"]) << i;
  }
}

// A sweep's row for a point holds exactly the figures of a plain run of
// that point's scenario.
TEST_F(SweepCli, RowEqualsAPlainRunOfThePoint) {
  write("grid.toml", kGrid);
  ASSERT_EQ(run("sweep grid.toml --out out").code, 0);
  // Point 5 is L = 300e-6 (index 1), C = 90e-6 (index 2); member 0 is the point itself.
  write("point.toml",
        "[run]\nduration = 0.06\n[filter]\nL = 300e-6\nC = 90e-6\n[[events]]\ntime = 0.04\n"
        "load_R = 4.84\n");
  const auto plain = run("--scenario point.toml --json plain.json --no-report");
  ASSERT_EQ(plain.code, 0) << plain.err;
  const Json p = Json::parse(read_file(path("plain.json")));
  const Json s = Json::parse(read_file(path("out/results.json")));
  const Json& row = s.at("runs").at(10);
  ASSERT_EQ(row.at("point"), 5);
  ASSERT_EQ(row.at("member"), 0);
  EXPECT_EQ(row["values"]["filter.L"], 300e-6);
  EXPECT_EQ(row["values"]["filter.C"], 90e-6);
  const Json& f = row.at("figures");
  int compared = 0;
  for (std::size_t w = 0; w < p["windows"].size(); ++w) {
    for (const auto& [k, v] : p["windows"][w].items()) {
      if (k == "start" || k == "end") continue;
      EXPECT_EQ(f.at(fmt::format("w{}.{}", w, k)), v) << k;
      ++compared;
    }
  }
  for (const char* k : {"peak_deviation_pct", "recovery_s"}) {
    EXPECT_EQ(f.at(std::string("e0.") + k), p["events"][0][k]) << k;
    ++compared;
  }
  EXPECT_EQ(f.at("peak_il_a"), p["peak_il_a"]);
  EXPECT_EQ(f.at("peak_vc_v"), p["peak_vc_v"]);
  EXPECT_EQ(f.at("unk_min"), p["unk"]["min"]);
  EXPECT_EQ(f.at("unk_max"), p["unk"]["max"]);
  EXPECT_EQ(row.at("saturated"), p["saturated"]);
  EXPECT_EQ(compared, 18);
  // The loop model's prediction next to the outcome, as a plain run makes it.
  EXPECT_EQ(row.at("loop_stable"), p.at("loop").at("stable"));
  EXPECT_EQ(f.at("loop.spectral_radius"), p["loop"]["spectral_radius"]);
}

// The ngspice engine on every worker (one circuit per process): its rows
// equal plain ngspice runs and do not depend on the job count.
TEST_F(SweepCli, NgspiceRowsEqualPlainNgspiceRuns) {
  write("ng.toml",
        "events = []\n[run]\nduration = 0.03\n[metrics]\nunk_bound = 1e300\n[[axis]]\n"
        "key = \"filter.L\"\nvalues = [250e-6, 300e-6, 400e-6]\n");
  auto r = run("sweep ng.toml --engine ngspice --jobs 3 --out three");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("3 runs (0 failed)"), std::string::npos) << r.out;
  r = run("sweep ng.toml --engine ngspice --jobs 1 --out one");
  ASSERT_EQ(r.code, 0) << r.err;
  expect_same_results("one", "three");

  write("point.toml", "events = []\n[run]\nduration = 0.03\n[filter]\nL = 300e-6\n");
  r = run("--engine ngspice --scenario point.toml --ngspice-log ng.log --no-report --json p.json");
  ASSERT_EQ(r.code, 0) << r.err;
  const Json p = Json::parse(read_file(path("p.json")));
  const Json s = Json::parse(read_file(path("three/results.json")));
  EXPECT_EQ(s.at("engine"), "ngspice");
  const Json& row = s.at("runs").at(1);
  ASSERT_EQ(row["values"]["filter.L"], 300e-6);
  int compared = 0;
  for (const auto& [k, v] : p.at("windows").at(0).items()) {
    if (k == "start" || k == "end") continue;
    EXPECT_EQ(row["figures"].at("w0." + k), v) << k;
    ++compared;
  }
  EXPECT_EQ(compared, 8);
  EXPECT_EQ(row["figures"]["peak_il_a"], p["peak_il_a"]);
  EXPECT_EQ(row["figures"]["loop.spectral_radius"], p["loop"]["spectral_radius"]);
  EXPECT_EQ(s["runs"][2]["loop_stable"], false);  // 400 uH: the prediction in the row
}

// The fingerprint covers the netlist by content: the netlist and every file it includes, as
// read. A part of the sweep run on another netlist (an included file one byte apart, in a value
// or only in a comment) is refused at merge, naming both parts, and the rows file of one is
// refused at resume, changed in nothing; the same files in another folder are the same sweep.
// Where ngspice's console output goes decides no row: a sweep's runs keep no log, and a run's
// figures do not depend on --ngspice-log or --verbose.
TEST_F(SweepCli, TheFingerprintCoversTheNetlistByContent) {
  write("s.toml",
        "events = []\n[run]\nduration = 0.01\n[[axis]]\nkey = \"filter.L\"\n"
        "values = [250e-6, 300e-6]\n");
  const std::string stage =
      "power stage\nVbridge br 0 external\nLf br vc {L}\nCf vc 0 {C}\nVio vc ld 0\n"
      "Vload g 0 external\nBload ld 0 I = V(ld) * V(g)\n.include models.inc\n";
  const std::string models = "* damping\nRbig vc 0 1meg\n";
  auto netlist = [&](const std::string& folder, const std::string& inc) {
    std::filesystem::create_directories(path(folder));
    write(folder + "/stage.cir", stage);
    write(folder + "/models.inc", inc);
    return folder + "/stage.cir";
  };
  auto shard = [&](const std::string& cir, int k, const std::string& out) {
    return run(fmt::format(
        "sweep s.toml --engine ngspice --netlist {} --jobs 1 --shard {}/2 --out {}", cir, k, out));
  };
  const std::string x = netlist("x", models);
  for (int k = 0; k < 2; ++k) {
    const auto r = shard(x, k, "base");
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const std::string part0 = read_file(path("base/part-0-of-2.json"));

  struct Case {
    std::string name, models;
    bool same;  // the same sweep as base's
  };
  const Case cases[] = {
      {"copy", models, true},
      {"value", "* damping\nRbig vc 0 2meg\n", false},
      {"comment", "* dampinG\nRbig vc 0 1meg\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cir = netlist("net-" + c.name, c.models);
    // Merged with base's shard 0.
    auto r = shard(cir, 1, "part-" + c.name);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string other = "part-" + c.name + "/part-1-of-2.json";
    r = run("sweep-merge base/part-0-of-2.json " + other + " --out merged-" + c.name);
    if (c.same) {
      EXPECT_EQ(r.code, 0) << r.err;
    } else {
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(
          r.err.find("'base/part-0-of-2.json' and '" + other + "' are parts of different sweeps"),
          std::string::npos)
          << r.err;
      EXPECT_FALSE(std::filesystem::exists(path("merged-" + c.name)));
    }
    // Continued from base's shard 0 as its rows file.
    const std::string folder = "resume-" + c.name;
    std::filesystem::create_directories(path(folder));
    write(folder + "/part-0-of-2.json.partial", part0);
    r = shard(cir, 0, folder);
    if (c.same) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.err.find("continuing from " + folder + "/part-0-of-2.json.partial: 1 of 1"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(read_file(path(folder + "/part-0-of-2.json")) == part0);
    } else {
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("'" + folder +
                           "/part-0-of-2.json.partial' holds the runs of another "
                           "sweep"),
                std::string::npos)
          << r.err;
      const std::set<std::string> kept = {"part-0-of-2.json.partial"};
      EXPECT_EQ(vsi::testing_support::list_dir(path(folder)), kept);
      EXPECT_TRUE(read_file(path(folder + "/part-0-of-2.json.partial")) == part0);
    }
  }

  // The console's options are a run's, not a sweep's.
  for (const char* option : {"--ngspice-log ng.log", "--verbose"}) {
    const auto r = run(std::string("sweep s.toml --engine ngspice --out console ") + option);
    EXPECT_EQ(r.code, 2) << option;
    EXPECT_NE(r.err.find("not expected"), std::string::npos) << r.err;
  }
  // A run's figures are the same wherever its console output goes.
  write("point.toml", "events = []\n[run]\nduration = 0.01\n");
  const std::string point =
      "--engine ngspice --netlist " + x + " --scenario point.toml --no-report";
  auto r = run(point + " --ngspice-log a.log --json a.json");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run(point + " --ngspice-log b.log --verbose --json b.json");
  ASSERT_EQ(r.code, 0) << r.err;
  Json a = Json::parse(read_file(path("a.json"))), b = Json::parse(read_file(path("b.json")));
  a["run"].erase("wall_s"), b["run"].erase("wall_s");  // the time the run took
  EXPECT_EQ(a, b);
}

TEST_F(SweepCli, AFailedRunIsARowNotAFailedSweep) {
  write("collapse.toml",
        "[run]\nduration = 0.05\n[[events]]\ntime = 0.03\nvdc = 0\n[[axis]]\nkey = "
        "\"filter.L\"\nvalues = [200e-6, 250e-6]\n");
  const auto r = run("sweep collapse.toml --out out");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2 runs (2 failed)"), std::string::npos) << r.out;
  const Json s = Json::parse(read_file(path("out/results.json")));
  EXPECT_EQ(s["failed"], 2);
  EXPECT_EQ(s["runs"][1]["failed"], true);
  EXPECT_NE(s["runs"][1]["message"].get<std::string>().find("not finite"), std::string::npos);
}

// A block that crashes fails its own run, not the sweep: its worker process
// dies, the row says so, and a new worker takes the remaining runs.
TEST_F(SweepCli, ACrashingBlockFailsItsRunNotTheSweep) {
  // The hostile block crashes in its 1000th call: the 3 ms runs reach it,
  // the 0.5 ms ones do not.
  write("crash.toml",
        "events = []\n[[axis]]\nkey = \"run.duration\"\nvalues = [0.0005, 0.003, 0.0005, "
        "0.003, 0.0005]\n");
  const std::string lib = std::string(" --library ") + VSI_HOSTILE_BLOCK_LIBRARY;
  auto r = vsi::testing_support::run_in(dir_, "env VSI_FAULT=segv ASAN_OPTIONS=handle_segv=0 " +
                                                  std::string(VSIBENCH) +
                                                  " sweep crash.toml --jobs 2 --out out" + lib);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("5 runs (2 failed)"), std::string::npos) << r.out;
  const Json s = Json::parse(read_file(path("out/results.json")));
  for (const std::size_t i : {1u, 3u}) {
    EXPECT_EQ(s["runs"][i]["failed"], true) << i;
    // Where: after the last chunk of 1024 steps the run finished (none: the call is the 1000th).
    EXPECT_NE(s["runs"][i]["message"].get<std::string>().find(
                  "the block crashed (SIGSEGV) in run " + std::to_string(i) +
                  " after t = 0 s (step 0); its worker process died"),
              std::string::npos)
        << s["runs"][i]["message"];
  }
  for (const std::size_t i : {0u, 2u, 4u}) EXPECT_EQ(s["runs"][i]["failed"], false) << i;

  // A library that crashes while loading is reported before any run, as a run reports it.
  r = vsi::testing_support::run_in(dir_, "env VSI_FAULT=load-segv ASAN_OPTIONS=handle_segv=0 " +
                                             std::string(VSIBENCH) +
                                             " sweep crash.toml --out load" + lib);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("the block library crashed (SIGSEGV) while loading"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("load/results.csv")));
}

// The processes that loaded the hostile block, by the ids its log holds: how many loads each
// made.
std::map<std::string, int> loads_by_process(const std::string& log) {
  std::map<std::string, int> out;
  std::istringstream in(read_file(log));
  for (std::string pid; std::getline(in, pid);) ++out[pid];
  return out;
}

// A worker makes many runs, each with a freshly loaded block: the hostile block counts its
// calls in a static variable and crashes at its 1000th, so short runs of 500 calls sharing one
// loaded block would crash from the second on. After the crash of the long run, a new worker
// takes the slot, and its runs start from a fresh block too.
TEST_F(SweepCli, AWorkerRunsManyRunsEachWithAFreshBlock) {
  write("fresh.toml",
        "events = []\n[[axis]]\nkey = \"run.duration\"\nvalues = [0.0005, 0.0005, 0.0005, "
        "0.003, 0.0005, 0.0005, 0.0005]\n");
  const auto r = vsi::testing_support::run_in(
      dir_, "env VSI_FAULT=segv VSI_LOAD_LOG=loads ASAN_OPTIONS=handle_segv=0 " +
                std::string(VSIBENCH) + " sweep fresh.toml --jobs 1 --out out --library " +
                VSI_HOSTILE_BLOCK_LIBRARY);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("7 runs (1 failed)"), std::string::npos) << r.out;
  const Json s = Json::parse(read_file(path("out/results.json")));
  EXPECT_EQ(s["runs"][3]["failed"], true);
  for (const std::size_t i : {0u, 1u, 2u, 4u, 5u, 6u}) {
    EXPECT_EQ(s["runs"][i]["failed"], false) << i;
    EXPECT_EQ(s["runs"][i]["figures"], s["runs"][0]["figures"]) << i;
  }
  // The check before the runs loads once in a process of its own; the first worker makes runs
  // 0 to 3, its replacement runs 4 to 6.
  std::vector<int> counts;
  for (const auto& [pid, n] : loads_by_process(path("loads"))) counts.push_back(n);
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<int>{1, 3, 4}));
}

// A crashed worker is replaced at once, while the others go on: with 2 workers and one crash
// early on, the worker that crashed, the one that goes on and the crashed one's replacement
// (and the check before the runs) load the block. On a busy machine the worker that goes on
// may have taken every run before the replacement asks for one, which then loads nothing.
TEST_F(SweepCli, ACrashReplacesOnlyItsWorker) {
  std::string values = "0.003";
  for (int i = 0; i < 30; ++i) values += ", 0.0005";
  write("crash.toml", "events = []\n[[axis]]\nkey = \"run.duration\"\nvalues = [" + values + "]\n");
  const auto r = vsi::testing_support::run_in(
      dir_, "env VSI_FAULT=segv VSI_LOAD_LOG=loads ASAN_OPTIONS=handle_segv=0 " +
                std::string(VSIBENCH) + " sweep crash.toml --jobs 2 --out out --library " +
                VSI_HOSTILE_BLOCK_LIBRARY);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("31 runs (1 failed)"), std::string::npos) << r.out;
  const std::map<std::string, int> loads = loads_by_process(path("loads"));
  EXPECT_GE(loads.size(), 3u) << read_file(path("loads"));
  EXPECT_LE(loads.size(), 4u) << read_file(path("loads"));
  int total = 0;
  for (const auto& [pid, n] : loads) total += n;
  EXPECT_EQ(total, 32);
}

// Every run of a sweep uses the block as it was when the sweep started: a --library replaced
// once the first run is under way changes no row, and the fingerprint is the first file's.
TEST_F(SweepCli, ALibraryReplacedDuringTheSweepChangesNoRow) {
  write("ten.toml", "ensemble = 10\nevents = []\n[run]\nduration = 0.1\n");
  std::filesystem::copy_file(VSI_HOSTILE_BLOCK_LIBRARY, path("lib.so"));
  std::filesystem::copy_file(VSI_HOSTILE_BLOCK_LIBRARY, path("same.so"));
  // Replaced once the log holds two loads: the check before the runs, and the first run's
  // (waited for 60 s at least). Each run waits 300 ms of real time in the block, so the nine
  // runs after the first take 2.7 s or more on any machine: the file is replaced under way.
  auto r = vsi::testing_support::run_in(
      dir_,
      fmt::format("(VSI_LOAD_LOG=loads VSI_FAULT=wait VSI_FAULT_AT=0 VSI_WAIT_MS=300 {} sweep "
                  "ten.toml --jobs 1 --out out --library lib.so & p=$!; i=0; "
                  "while [ \"$(cat loads 2>/dev/null | wc -l)\" -lt 2 ] && [ $i -lt 6000 ]; "
                  "do sleep 0.01; i=$((i+1)); done; cp {} new.so && mv new.so lib.so; "
                  "wait $p; echo \"exit $?\" >&2)",
                  VSIBENCH, VSI_BLOCK_LIBRARY));
  ASSERT_NE(r.err.find("exit 0"), std::string::npos) << r.err;
  r = run("sweep ten.toml --jobs 1 --out same --library same.so");
  ASSERT_EQ(r.code, 0) << r.err;
  const Json a = Json::parse(read_file(path("out/results.json")));
  const Json b = Json::parse(read_file(path("same/results.json")));
  EXPECT_EQ(a["runs"], b["runs"]);
  EXPECT_EQ(a["fingerprint"], b["fingerprint"]);
}

// A block that never returns fails its own run after --block-timeout, not the sweep: its
// worker is stopped, the row says it hung and where, and the other runs go on.
TEST_F(SweepCli, AHangingBlockFailsItsRunAfterTheTimeout) {
  // The hostile block hangs in its 1000th call: the 3 ms runs reach it, the 0.5 ms ones do not.
  write("hang.toml",
        "events = []\n[[axis]]\nkey = \"run.duration\"\nvalues = [0.0005, 0.003, 0.0005, "
        "0.0005]\n");
  const auto r = vsi::testing_support::run_in(
      dir_, "env VSI_FAULT=hang " + std::string(VSIBENCH) +
                " sweep hang.toml --jobs 2 --block-timeout 1 --out out --library " +
                VSI_HOSTILE_BLOCK_LIBRARY);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("4 runs (1 failed)"), std::string::npos) << r.out;
  const Json s = Json::parse(read_file(path("out/results.json")));
  EXPECT_EQ(s["runs"][1]["failed"], true);
  EXPECT_NE(s["runs"][1]["message"].get<std::string>().find(
                "the block hung in run 1: no progress for 1 s after t = 0 s (step 0) "
                "(--block-timeout); its worker process was stopped"),
            std::string::npos)
      << s["runs"][1]["message"];
  for (const std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(s["runs"][i]["failed"], false) << i;
}

TEST_F(SweepCli, BadArgumentsAreBadInputAndWriteNothing) {
  write("grid.toml", kGrid);
  write("bad.toml", "[[axis]]\nkey = \"filter.L\"\nvalues = []\n");
  const struct {
    std::string args, expect;
  } cases[] = {
      {"sweep grid.toml --jobs 0",
       "--jobs must be a whole number of workers from 1 to 1024, got '0'"},
      {"sweep grid.toml --jobs many", "--jobs must be"},
      {"sweep grid.toml --shard 4/4", "--shard must be K/N with 0 <= K < N"},
      {"sweep grid.toml --shard 1", "--shard must be K/N"},
      {"sweep grid.toml --shard 0/19", "the sweep has only 18 runs, so at most 18 shards"},
      {"sweep missing.toml", "cannot read sweep file 'missing.toml'"},
      {"sweep bad.toml", "bad.toml:3: axis[0].values: is empty"},
      {"sweep grid.toml --engine warp", "warp"},
      {"sweep grid.toml --library /nonexistent/lib.so", "/nonexistent/lib.so"},
      {"sweep grid.toml --netlist x.cir", "--netlist works only with --engine ngspice"},
      {"sweep grid.toml --block-timeout -1", "--block-timeout"},
      {"sweep grid.toml --require thd_pct=abc",
       "--require 'thd_pct=abc': the limit is not a number"},
      {"sweep", "a sweep file is required (or --merge PART...)"},
      {"sweep grid.toml --merge parts", "give it the parts, not a sweep file ('grid.toml')"},
      {"sweep --merge parts --jobs 2", "--jobs excludes --merge"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args + " --out out");
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.args << "\n" << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(path("out")));
  // The outputs must not replace the sweep's inputs.
  std::filesystem::create_directories(path("out"));
  write("out/results.json", kGrid);
  const auto r = run("sweep out/results.json --out out");
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("is the sweep file 'out/results.json', an input of this run"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(path("out/results.json")), kGrid);
  // Nor may a merge write over one of its parts.
  const auto m = run("sweep-merge out/results.json --out out");
  EXPECT_EQ(m.code, 2) << m.err;
  EXPECT_NE(m.err.find("is a part 'out/results.json', an input of this run"), std::string::npos)
      << m.err;
  EXPECT_EQ(read_file(path("out/results.json")), kGrid);
}

// An FMU as the block: each run its own FMU instance, block parameters as
// axes, rows equal to plain runs of the FMU, the same at any job count.
TEST_F(SweepCli, FmuBlockParametersAsAnAxis) {
  write("fmu.toml",
        "events = []\n[run]\nduration = 0.05\n[[axis]]\nkey = \"block.K1\"\n"
        "values = [0.5, 2.0]\n");
  auto r = run("sweep fmu.toml --out lib");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("block.K1 is a parameter of an FMU block; sweep it with --fmu FILE"),
            std::string::npos)
      << r.err;
  r = run(fmt::format("sweep fmu.toml --fmu {} --jobs 1 --out one", VSI_FMU3));
  ASSERT_EQ(r.code, 0) << r.err;
  r = run(fmt::format("sweep fmu.toml --fmu {} --jobs 2 --out two", VSI_FMU3));
  ASSERT_EQ(r.code, 0) << r.err;
  expect_same_results("one", "two");
  write("point.toml", "events = []\n[run]\nduration = 0.05\n[block]\nK1 = 2.0\n");
  r = run(fmt::format("--fmu {} --scenario point.toml --json plain.json --no-report", VSI_FMU3));
  ASSERT_EQ(r.code, 0) << r.err;
  const Json p = Json::parse(read_file(path("plain.json")));
  const Json s = Json::parse(read_file(path("one/results.json")));
  EXPECT_EQ(s["runs"][1]["values"]["block.K1"], 2.0);
  EXPECT_EQ(s["runs"][1]["figures"]["w0.thd_pct"], p["windows"][0]["thd_pct"]);
  EXPECT_EQ(s["runs"][1]["figures"]["w0.phase_deg"], p["windows"][0]["phase_deg"]);
  EXPECT_NE(s["runs"][0]["figures"]["w0.phase_deg"], p["windows"][0]["phase_deg"]);
}

// The progress line: rewritten in place on a terminal (script(1) gives the
// sweep one), a plain line every 5 s otherwise, and nothing from a short
// sweep that is not on a terminal.
TEST_F(SweepCli, ProgressLineOnATerminalAndInALog) {
  write("grid.toml", kGrid);
  auto r = vsi::testing_support::run_in(
      dir_, fmt::format("script -qec '{} sweep grid.toml --jobs 2 --out tty' /dev/null </dev/null",
                        VSIBENCH));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\rvsibench sweep: 18 of 18 runs done, 0 failed, "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" elapsed, about - left\x1b[K\r\x1b[K18 runs (0 failed)"), std::string::npos)
      << r.out;
  r = run("sweep grid.toml --jobs 2 --out pipe");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("runs done"), std::string::npos) << r.err;

  // A long sweep into a file: its first plain line comes after 5 s; then the sweep is stopped.
  // Each run waits 20 ms of real time in the hostile block, so the 5000 runs on one worker take
  // 100 s or more on any machine; the line is waited for 60 s at least.
  write("long.toml", "ensemble = 5000\nevents = []\n[run]\nduration = 0.005\n");
  r = vsi::testing_support::run_in(
      dir_, fmt::format("(env VSI_FAULT=wait VSI_FAULT_AT=0 VSI_WAIT_MS=20 {} sweep long.toml "
                        "--library {} --jobs 1 --out long 2>log & p=$!; i=0; "
                        "while kill -0 $p 2>/dev/null && ! grep -q 'runs done' log 2>/dev/null "
                        "&& [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; "
                        "kill -TERM $p; wait $p; cat log >&2)",
                        VSIBENCH, VSI_HOSTILE_BLOCK_LIBRARY));
  const std::size_t at = r.err.find("vsibench sweep: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
  // "vsibench sweep: 243 of 5000 runs done, 0 failed, 5.0 s elapsed, about 1:38 min left"
  EXPECT_NE(line.find(" of 5000 runs done, 0 failed, "), std::string::npos) << line;
  const std::size_t failed = line.find(" failed, ");
  ASSERT_NE(failed, std::string::npos) << line;
  EXPECT_GE(std::stod(line.substr(failed + 9)), 5.0) << line;
  EXPECT_NE(line.find(" s elapsed, about "), std::string::npos) << line;
  ASSERT_GT(line.size(), 5u) << line;
  EXPECT_EQ(line.substr(line.size() - 5), " left") << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
}

// SIGTERM or SIGINT to the sweep, and Ctrl-C as a terminal sends it (to the whole process
// group, the workers included): the workers stop, the sweep says how many runs were done, writes no
// result and leaves no private folder of a worker behind.
TEST_F(SweepCli, InterruptsStopTheWorkersAndKeepTheirRows) {
  // Each run waits 100 ms of real time in the hostile block: the 1000 runs on two workers take
  // 50 s or more on any machine.
  write("long.toml", "ensemble = 1000\nevents = []\n[run]\nduration = 0.005\n");
  const struct {
    const char* signal;
    const char* target;  // the sweep's process, or its whole group
    const char* exit_code;
    const char* says;
  } cases[] = {{"TERM", "$p", "exit 143", "stopped by SIGTERM after "},
               {"INT", "$p", "exit 130", "stopped by Ctrl-C after "},
               {"INT", "-$p", "exit 130", "stopped by Ctrl-C after "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " to " + c.target);
    std::filesystem::remove_all(path("out"));
    std::filesystem::remove_all(path("tmp"));
    std::filesystem::create_directories(path("tmp"));
    // The signal once the sweep is under way (its rows file holds a row, waited for 60 s at
    // least), then the sweep's own exit code. setsid: the sweep leads a group of its own, as a
    // terminal's foreground job.
    const auto r = vsi::testing_support::run_in(
        dir_, fmt::format("(TMPDIR=$PWD/tmp VSI_FAULT=wait VSI_FAULT_AT=0 VSI_WAIT_MS=100 setsid "
                          "{} sweep long.toml --library {} --jobs 2 --out out & p=$!; i=0; "
                          "while [ \"$(cat out/results.partial 2>/dev/null | wc -l)\" -lt 2 ] && "
                          "[ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; "
                          "kill -{} {}; wait $p; echo \"exit $?\" >&2)",
                          VSIBENCH, VSI_HOSTILE_BLOCK_LIBRARY, c.signal, c.target));
    EXPECT_NE(r.err.find(c.exit_code), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 1000 runs; they are kept in out/results.partial, and the same "
                         "command continues from them"),
              std::string::npos)
        << r.err;
    // Only the rows of the runs finished; no result file, nothing in the temporary folder.
    EXPECT_EQ(vsi::testing_support::list_dir(path("out")),
              std::set<std::string>{"results.partial"});
    EXPECT_TRUE(std::filesystem::is_empty(path("tmp")));
  }
}

// A sweep stopped (SIGTERM, as Slurm preempts a job) and started again with the same --out
// continues from the runs it finished, and writes the same bytes as one uninterrupted sweep;
// so does a shard, whose part appears only once complete. A last row cut short (a process
// killed while writing) is made again.
TEST_F(SweepCli, AStoppedSweepContinuesToTheSameBytes) {
  write("grid.toml", kGrid);
  // Each run waits 200 ms of real time in the hostile block, so that a sweep stopped once its
  // rows file holds 20 rows has 8 s or more of runs left on two workers on any machine; the
  // sweeps that run to the end do so on 30 workers, most of them waiting at any moment.
  write("many.toml", "ensemble = 300\nevents = []\n[run]\nduration = 0.05\n");
  const std::string block = fmt::format(
      "env VSI_FAULT=wait VSI_FAULT_AT=0 VSI_WAIT_MS=200 {} sweep many.toml --library {}", VSIBENCH,
      VSI_HOSTILE_BLOCK_LIBRARY);
  auto sweep = [&](const std::string& args) {
    return vsi::testing_support::run_in(dir_, block + " " + args);
  };
  auto r = sweep("--jobs 30 --out whole");
  ASSERT_EQ(r.code, 0) << r.err;
  r = sweep("--jobs 30 --shard 1/3 --out whole-parts");
  ASSERT_EQ(r.code, 0) << r.err;

  struct Case {
    std::string args, rows_file, result;
  };
  const Case cases[] = {
      {"--out resumed", "resumed/results.partial", "results.json"},
      {"--shard 1/3 --out parts", "parts/part-1-of-3.json.partial", "part-1-of-3.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Stopped once its rows file holds 20 rows (waited for 60 s at least).
    r = vsi::testing_support::run_in(
        dir_, fmt::format("({} --jobs 2 {} & p=$!; i=0; "
                          "while [ \"$(cat {} 2>/dev/null | wc -l)\" -lt 21 ] && [ $i -lt 6000 ]; "
                          "do sleep 0.01; i=$((i+1)); done; kill -TERM $p; wait $p; "
                          "echo \"exit $?\" >&2)",
                          block, c.args, c.rows_file));
    ASSERT_NE(r.err.find("exit 143"), std::string::npos) << r.err;
    const std::string folder = c.args.substr(c.args.rfind(' ') + 1);
    EXPECT_FALSE(std::filesystem::exists(path(folder) + "/" + c.result));
    // A row cut short at the end, as a kill while writing leaves it.
    std::ofstream(path(c.rows_file), std::ios::app) << R"({"run": 99, "swept": [31)";
    r = sweep("--jobs 30 " + c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("continuing from " + c.rows_file + ": "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path(c.rows_file)));
  }
  expect_same_results("whole", "resumed");
  EXPECT_TRUE(read_file(path("parts/part-1-of-3.json")) ==
              read_file(path("whole-parts/part-1-of-3.json")));

  // The rows of another sweep are not taken for this one's: nothing is changed.
  std::filesystem::create_directories(path("other"));
  std::filesystem::copy_file(path("parts/part-1-of-3.json"), path("other/results.partial"));
  r = run("sweep grid.toml --out other");
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("'other/results.partial' holds the runs of another sweep"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(vsi::testing_support::list_dir(path("other")),
            std::set<std::string>{"results.partial"});
}

}  // namespace
