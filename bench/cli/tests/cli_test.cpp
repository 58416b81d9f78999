// vsibench as a user runs it: exit codes, messages, and which files exist
// afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/testing/command.h"
#include "vsi/version.h"

namespace {

using vsi::testing_support::read_file;
using Result = vsi::testing_support::CommandResult;

// F_OK asks only whether the path resolves to something, not whether it can be read, so an
// unreadable file still counts as present and a dangling symbolic link counts as absent.
bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// The tests below work through what this fixture inherits: write puts an input file in place and
// gives back its path, path names one without making it, and run starts the program and hands back
// its exit code, stdout and stderr as separate values.
class Cli : public vsi::testing_support::ScratchFolderTest {
 protected:
  Cli() : ScratchFolderTest("cli", VSIBENCH) {}
};

// No scenario is given, so the figures are those of the built-in one: the two windows and one
// event counted in the JSON come from its defaults, and a change to them has to be followed here.
TEST_F(Cli, DefaultRunPrintsFiguresAndWritesCsvAndJson) {
  const Result r = run("--csv '" + path("w.csv") + "' --json '" + path("f.json") + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Steady windows"), std::string::npos);
  EXPECT_NE(r.out.find("peak |iL|"), std::string::npos);
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;

  // The header is compared whole, so a renamed, added or reordered column fails here. Reading it
  // first also keeps it out of the row count below.
  std::istringstream csv(read_file(path("w.csv")));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "t,vref,vc,iL,io,PWM1,PWM2,uk,rd,vk,ek");
  int rows = 0;
  while (std::getline(csv, line)) ++rows;
  EXPECT_EQ(rows, 30000);  // 0.3 s at one row per 10 us

  // at() throws when a key is missing, which fails the test, so each lookup also checks that its
  // key is present.
  const auto j = nlohmann::json::parse(read_file(path("f.json")));
  EXPECT_EQ(j.at("windows").size(), 2u);
  EXPECT_EQ(j.at("events").size(), 1u);
  // is_number rejects null and text, so a figure that was written without a value does not pass.
  EXPECT_TRUE(j.at("peak_il_a").is_number());
  EXPECT_TRUE(j.at("unk").at("max").is_number());
}

// Limits from the scenario's [limits] and --require (which replaces the same key): the verdict
// in the table and the JSON, and exit status 3 only when one fails, after the outputs are written.
TEST_F(Cli, LimitsGiveAVerdictAndItsExitStatus) {
  std::ofstream(path("lim.toml")) << "[limits]\nthd_pct = 1.9\nw1.thd_pct = 1.5\n"
                                     "not_saturated = true\npeak_il_a = 100\n";
  struct Case {
    std::string require;
    int code;
    bool pass;
  };
  const Case cases[] = {
      {"", 0, true},
      {"--require thd_pct=1.6", 3, false},     // w0's THD is 1.683 %
      {"--require w1.thd_pct=1.4", 3, false},  // 1.404 % against the named window's own
      {"--require peak_il_a=81.7", 0, true},   // 81.674 A, a margin of 0.026 A
      {"--require peak_il_a=81.67", 3, false},
  };
  for (const Case& c : cases) {
    std::remove(path("f.json").c_str());
    const Result r = run("--no-report --scenario '" + path("lim.toml") + "' --json '" +
                         path("f.json") + "' " + c.require);
    EXPECT_EQ(r.code, c.code) << c.require << "\n" << r.out << r.err;
    const auto j = nlohmann::json::parse(read_file(path("f.json")));
    EXPECT_EQ(j.at("verdict"), c.pass ? "pass" : "fail") << c.require;
    // thd_pct on w0, w1's own limit in its place on w1, and two run-wide.
    EXPECT_EQ(j.at("limits").size(), 4u) << c.require;
    EXPECT_NE(r.out.find(c.pass ? "verdict: PASS (4 limits)" : "verdict: FAIL"), std::string::npos)
        << r.out;
    if (!c.pass) {
      EXPECT_NE(r.err.find("limit"), std::string::npos) << r.err;
    }
  }
  for (const char* bad : {"--require thd=1", "--require thd_pct", "--require e0.thd_pct=1"}) {
    EXPECT_EQ(run(std::string("--no-report ") + bad).code, 2) << bad;
  }
}

// A deviation envelope: the load step's deviation (its peak, peak_deviation_pct, comes about one
// cycle after the step, where the cycle-to-cycle deviation sees the first cycle's dip again)
// against stepwise curves, the worst margin and where it was; a curve that is not one is bad
// input naming the step.
TEST_F(Cli, DeviationEnvelopeLimitGivesTheWorstMarginAndWhere) {
  struct Case {
    std::string limits;
    int code;
    double allowed;  // at the worst point
    bool at_peak;    // the worst point is the deviation's peak
  };
  const Case cases[] = {
      // The same everywhere: the worst margin is at the peak.
      {"envelope = [[0, 12], [0.05, 12]]", 0, 12.0, true},
      // 1 % from 5 ms on: the deviation one cycle later fails it.
      {"envelope = [[0, 12], [0.005, 1], [0.05, 2]]", 3, 1.0, false},
      // The event's own curve replaces the general one.
      {"envelope = [[0, 1]]\ne0.envelope = [[0, 15]]", 0, 15.0, true},
  };
  for (const Case& c : cases) {
    std::ofstream(path("env.toml")) << "[limits]\n" << c.limits << "\n";
    std::remove(path("f.json").c_str());
    const Result r =
        run("--no-report --scenario '" + path("env.toml") + "' --json '" + path("f.json") + "'");
    EXPECT_EQ(r.code, c.code) << c.limits << "\n" << r.out << r.err;
    const auto j = nlohmann::json::parse(read_file(path("f.json")));
    ASSERT_EQ(j.at("limits").size(), 1u) << c.limits;
    const auto& l = j.at("limits").at(0);
    EXPECT_EQ(l.at("figure"), "e0.envelope");
    EXPECT_EQ(l.at("bound"), "envelope");
    EXPECT_EQ(l.at("limit"), c.allowed) << c.limits;
    const double dev = l.at("measured");
    const double peak = j.at("events").at(0).at("peak_deviation_pct");
    if (c.at_peak) {
      EXPECT_EQ(dev, peak) << c.limits;
    } else {
      EXPECT_GT(dev, c.allowed) << c.limits;
      EXPECT_LE(dev, peak) << c.limits;
    }
    EXPECT_DOUBLE_EQ(l.at("margin").get<double>(), c.allowed - dev);
    EXPECT_EQ(l.at("pass"), c.code == 0);
    const auto& env = j.at("events").at(0).at("envelope");
    EXPECT_EQ(env.at("deviation_pct"), dev);
    EXPECT_EQ(env.at("allowed_pct"), c.allowed);
    // Within the watch, and for a curve step of 5 ms on, after it.
    EXPECT_GE(env.at("at_s").get<double>(), c.at_peak ? 0.0 : 0.005) << env.dump();
    EXPECT_LT(env.at("at_s").get<double>(), 0.1) << env.dump();
    EXPECT_NE(l.at("note").get<std::string>().find("s after the event"), std::string::npos);
  }
  // On the command line as TIME:PCT pairs, replacing the scenario's.
  const Result r = run("--no-report --scenario '" + path("env.toml") + "' --json '" +
                       path("f.json") + "' --require e0.envelope=0:0.5,0.03:20");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("e0.envelope = "), std::string::npos) << r.err;

  struct Bad {
    std::string value;
    std::string why;
  };
  const Bad bads[] = {
      {"[[0.1, 12]]", "the first step must start at 0 s"},
      {"[[0, 12], [0, 3]]", "step 1: the times must increase"},
      {"[[0, -1]]", "step 0: the deviation must be a non-negative"},
      {"5", "must be a list of [time after the event in s, allowed deviation in %] pairs"},
      {"[[0]]", "each step must be a pair"},
      {"[]", "needs at least one"},
  };
  for (const Bad& b : bads) {
    std::ofstream(path("bad.toml")) << "[limits]\nenvelope = " << b.value << "\n";
    const Result e = run("--no-report --scenario '" + path("bad.toml") + "'");
    EXPECT_EQ(e.code, 2) << b.value;
    EXPECT_NE(e.err.find("limits.envelope: " + b.why), std::string::npos) << e.err;
  }
  for (const char* bad :
       {"--require envelope=0:1,x", "--require e0.envelope=5", "--require thd_pct=0:1"}) {
    EXPECT_EQ(run(std::string("--no-report ") + bad).code, 2) << bad;
  }
}

TEST_F(Cli, VersionIsTheProjectsAndWritesNothing) {
  const Result r = run("--version");
  EXPECT_EQ(r.code, 0) << r.err;
  // The literals join at compile time, so the version macro must be a string literal. Equality,
  // not a search, also rules out extra output.
  EXPECT_EQ(r.out, "vsibench " VSI_SERVO_VERSION "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(path("vsibench-report.html")));  // no run happened
}

// A run's --trace replayed reproduces every call's outputs bit for bit, and replay says so; a
// trace whose recorded outputs were changed is caught at the changed line, and replay's output
// is still written.
TEST_F(Cli, TraceReplaysBitForBitAndAChangedOutputIsCaught) {
  const std::string sc =
      write("s.toml", "[run]\nduration = 0.03\n[[events]]\ntime = 0.02\nload_R = 4.84\n");
  const Result r = run("--scenario '" + sc + "' --trace '" + path("tr.csv") + "' --no-report");
  ASSERT_EQ(r.code, 0) << r.err;

  const Result rep = run("replay --inputs '" + path("tr.csv") + "' --out '" + path("o.csv") + "'");
  ASSERT_EQ(rep.code, 0) << rep.err;
  EXPECT_NE(rep.err.find("every call's outputs equal the recorded ones, bit for bit"),
            std::string::npos)
      << rep.err;

  // The replay's rows are the trace's t and recorded outputs, as text.
  std::istringstream trace(read_file(path("tr.csv")));
  std::istringstream replayed(read_file(path("o.csv")));
  std::string tline, oline;
  std::getline(trace, tline);
  EXPECT_EQ(tline, "t,dt,fr,vref,fs,vdc,vc,iL,PWM1,PWM2,uk,rd,vk,ek");
  std::getline(replayed, oline);
  std::vector<std::string> lines;
  int rows = 0;
  while (std::getline(trace, tline)) {
    ASSERT_TRUE(std::getline(replayed, oline));
    std::vector<std::string> f;
    std::istringstream fields(tline);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    ASSERT_EQ(f.size(), 14u) << tline;
    std::string expected = f[0];
    for (std::size_t j = 8; j < 14; ++j) expected += "," + f[j];
    ASSERT_EQ(oline, expected);
    // Line 20001 of the file (t = 0.019999 s, the step before the load step): its uk changed.
    if (++rows == 20000) {
      f[10] = f[10] == "0" ? "1" : "0";
      tline = f[0];
      for (std::size_t j = 1; j < 14; ++j) tline += "," + f[j];
    }
    lines.push_back(tline);
  }
  EXPECT_EQ(rows, 30000);
  std::string changed = "t,dt,fr,vref,fs,vdc,vc,iL,PWM1,PWM2,uk,rd,vk,ek\n";
  for (const std::string& l : lines) changed += l + "\n";
  const std::string bad = write("changed.csv", changed);

  const Result diff = run("replay --inputs '" + bad + "' --out '" + path("o2.csv") + "'");
  EXPECT_EQ(diff.code, 1) << diff.err;
  EXPECT_NE(diff.err.find("the outputs of 1 of the 30000 calls differ from the recorded ones"),
            std::string::npos)
      << diff.err;
  EXPECT_NE(diff.err.find("changed.csv:20001: at t = 0.019999, uk is "), std::string::npos)
      << diff.err;
  EXPECT_EQ(read_file(path("o2.csv")), read_file(path("o.csv")));
}

TEST_F(Cli, PrintedDefaultRunsAsAScenarioAndEveryDecimates) {
  const Result d = run("--print-default");
  ASSERT_EQ(d.code, 0);
  std::string text = d.out;
  // 14 is the length of "duration = 0.3". If the printed default no longer holds that text, find
  // returns npos and replace throws, so the test fails here instead of running an unchanged
  // scenario.
  text.replace(text.find("duration = 0.3"), 14, "duration = 0.25");
  const std::string sc = write("s.toml", text);
  const Result r = run("--scenario '" + sc + "' --every 1000 --csv '" + path("w.csv") + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream csv(read_file(path("w.csv")));
  std::string line;
  // Starting at -1 discounts the header. 0.25 s at 1 us a step is 250000 steps, and one row per
  // 1000 of them gives 250.
  int rows = -1;
  while (std::getline(csv, line)) ++rows;
  EXPECT_EQ(rows, 250);
}

// Every bad input: exit code 2, one clear message, no output file.
TEST_F(Cli, BadInputFailsCleanly) {
  write("bad.toml", "[filter]\nL = -1\n");
  write("in.csv", "t,dt,in0,in1,in2,in3,in4,in5\n0,1e-5,50,0,1e4,400,0,0\n1e-5,1e-5,50,0,1e4\n");
  struct Case {
    std::string args, message;
  };
  // Both outputs are asked for along with the faulty input, so a program that opened them before
  // checking its input would leave a file behind. bad.toml serves twice: as a scenario with a
  // negative value and as a file that is no library.
  const std::string outs = " --csv '" + path("w.csv") + "' --json '" + path("f.json") + "'";
  const Case cases[] = {
      {"--scenario '" + path("bad.toml") + "'" + outs, "bad.toml:2: filter.L: must be a positive"},
      {"--scenario '" + path("none.toml") + "'" + outs, "cannot read scenario file"},
      {"--library '" + path("none.so") + "'" + outs, "cannot open block library"},
      {"--library '" + path("bad.toml") + "'" + outs, "is not a loadable library"},
      {"--library '" + std::string(VSI_NO_ENTRY_LIBRARY) + "'" + outs, "does not export simuser"},
      {"--engine spice" + outs, "unknown engine 'spice'"},
      {"--every 0" + outs, "--every must be a whole number of steps, at least 1"},
      {"--every ten" + outs, "--every"},
      {"--no-such-option" + outs, "--no-such-option"},
      {"replay --inputs '" + path("in.csv") + "' --out '" + path("w.csv") + "'",
       "in.csv:3: 5 columns, expected 8"},
      {"replay --inputs '" + path("none.csv") + "' --out '" + path("w.csv") + "'",
       "cannot read input file"},
      {"replay --inputs '" + path("in.csv") + "'", "--out"},
  };
  // Nothing is removed between cases, so a file left by one case also fails those after it.
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\nstderr: " << r.err;
    EXPECT_FALSE(exists(path("w.csv"))) << c.args;
    EXPECT_FALSE(exists(path("f.json"))) << c.args;
    EXPECT_FALSE(exists(path("vsibench-report.html"))) << c.args;
  }
}

// The parent folder does not exist and is not created. This exits with 1, unlike the bad inputs
// above, and the missing figures table shows that the failure came before any result was printed.
TEST_F(Cli, UnwritableOutputFailsBeforeRunning) {
  const Result r = run("--csv '" + path("missing/w.csv") + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Steady windows"), std::string::npos);
}

// --engine ngspice on a short scenario: ngspice's console output goes to the log, not to the
// terminal, unless --verbose.
TEST_F(Cli, NgspiceEngineRunsWithItsConsoleInTheLog) {
  // events stands before [run] because in TOML a key after a table header belongs to that table.
  // The empty list replaces the default event.
  const std::string sc = write("short.toml", "events = []\n[run]\nduration = 0.02\n");
  const std::string log = path("spice.log");
  const Result r = run("--engine ngspice --scenario '" + sc + "' --ngspice-log '" + log +
                       "' --json '" + path("f.json") + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  // An empty stderr is the real check that the console output was diverted; the same text is then
  // looked for in the log.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("engine ngspice"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ngspice's output: " + log), std::string::npos) << r.out;
  EXPECT_NE(read_file(log).find("Circuit: vsi-servo power stage"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(read_file(path("f.json"))).at("run").at("engine"), "ngspice");

  const Result v =
      run("--engine ngspice --scenario '" + sc + "' --ngspice-log '" + log + "' --verbose");
  ASSERT_EQ(v.code, 0) << v.err;
  EXPECT_NE(v.err.find("ngspice: Circuit: vsi-servo power stage"), std::string::npos) << v.err;
}

// Netlists that cannot be used are bad input, named with the file and line or with ngspice's
// own words; a failure inside ngspice during the run is a failed run. No output file either way.
TEST_F(Cli, NgspiceNetlistErrorsFailCleanly) {
  const std::string sc = write("short.toml", "events = []\n[run]\nduration = 0.02\n");
  // A usable netlist whose first line is its title, as SPICE expects. The bad_model and fails
  // cases each append to it, so only the appended lines can be at fault.
  const std::string stage =
      "stage\nVbridge br 0 external\nLf br vc {L}\nCf vc 0 {C}\nVio vc ld 0\nRl ld 0 10\n";
  const std::string no_bridge = write("no_bridge.cir", "stage\nLf br vc 1m\n");
  const std::string bad_model = write("bad_model.cir", stage + "D1 vc 0 nosuch\n");
  // The square root is real until t = 0.01 s and its argument is negative after that, so the
  // netlist loads and the run fails one 1 us step later, at the 0.010001 s expected below.
  const std::string fails = write("fails.cir", stage + "Bx q 0 V = sqrt(0.01 - time)\nRq q 0 1\n");
  const std::string outs = " --scenario '" + sc + "' --ngspice-log '" + path("spice.log") +
                           "' --json '" + path("f.json") + "'";
  struct Case {
    std::string args;
    int code;
    std::string message;
  };
  // The rectifier case with its own --json leaves out the short scenario, so the default one,
  // which has an event, applies. The empty log name case cuts the shared arguments before
  // --ngspice-log, leaving only the scenario, so that the option is not given twice.
  const std::vector<Case> cases = {
      {"--engine ngspice --netlist '" + no_bridge + "'" + outs, 2,
       no_bridge + " has no bridge source"},
      {"--engine ngspice --netlist '" + bad_model + "'" + outs, 2,
       "ngspice cannot load netlist " + bad_model + ": warning, can't find model 'nosuch'"},
      {"--engine ngspice --netlist nonesuch" + outs, 2,
       "no netlist file 'nonesuch', nor a shipped netlist of that name (shipped: default, "
       "rectifier)"},
      {"--engine ngspice --netlist rectifier --json '" + path("f.json") + "'", 2,
       "netlist rectifier has no Vload source"},
      {"--netlist rectifier" + outs, 2, "--netlist works only with --engine ngspice"},
      {"--engine ngspice --ngspice-log ''" + outs.substr(0, outs.find(" --ngspice-log")), 2,
       "--ngspice-log: empty file name"},
      {"--engine ngspice --scenario '" + sc + "' --ngspice-log '" + path("f.json") + "' --json '" +
           path("f.json") + "'",
       2, "--json and --ngspice-log name the same file"},
      {"--engine ngspice --netlist '" + fails + "'" + outs, 1,
       "ngspice failed on netlist " + fails + " at t = 0.010001 s"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\nstderr: " << r.err;
    // This holds for the exit code 1 case as well: a run that fails halfway leaves no JSON. The
    // log is not checked, since ngspice may already have written to it.
    EXPECT_FALSE(exists(path("f.json"))) << c.args;
  }
}

}  // namespace
