// Hostile tables of a run's limits and outputs and of pil-profile as a run:
// two spellings of one limit are bad input naming both; when one output
// cannot be written no output of the run is left; pil-profile stops on
// SIGINT and SIGTERM with its message and nothing left, and refuses a bad
// option before it prints anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bench/testing/command.h"

namespace {

using vsi::testing_support::joined;
using vsi::testing_support::list_dir;
using vsi::testing_support::read_file;
using Result = vsi::testing_support::CommandResult;

constexpr const char* kRun = "events = [{ time = 0.01, load_R = 8.0 }]\n[run]\nduration = 0.02\n";

class CommitAndProfile : public vsi::testing_support::ScratchFolderTest {
 protected:
  CommitAndProfile() : ScratchFolderTest("commit_profile", VSIBENCH) {}
};

TEST_F(CommitAndProfile, TwoSpellingsOfOneLimitAreBadInputNamingBoth) {
  struct Case {
    std::string limits, requires_;
    int code;                       // 2, or the verdict of a run whose one limit is the --require's
    std::vector<std::string> said;  // in the message (code 2)
    double limit = 0;               // the run's one limit (otherwise)
  };
  const Case cases[] = {
      {"[limits]\nw1.thd_pct = 3\nw01.thd_pct = 4\n",
       "",
       2,
       {"'w01.thd_pct' (s.toml:", "'w1.thd_pct' (s.toml:", "are one limit, w1.thd_pct"}},
      {"[limits]\ne0.recovery_s = 1\ne00.recovery_s = 2\n",
       "",
       2,
       {"'e0.recovery_s' (s.toml:", "'e00.recovery_s' (s.toml:", "are one limit"}},
      {"[limits.w1]\nthd_pct = 3\n[limits.w001]\nthd_pct = 4\n", "", 2, {"are one limit"}},
      {"",
       "--require w2.thd_pct=50 --require w02.thd_pct=40",
       2,
       {"'w2.thd_pct' (--require) and 'w02.thd_pct' (--require) are one limit"}},
      // A --require replaces the scenario's limit of its key, however it is spelled.
      {"[limits]\nw1.thd_pct = 0.0001\n", "--require w01.thd_pct=100", 3, {}, 100},
      {"[limits]\ne00.recovery_s = 1e-9\n", "--require e0.recovery_s=2", 0, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits + c.requires_);
    write("s.toml", std::string(kRun) + c.limits);
    const Result r = run("--scenario s.toml --json out.json --no-report " + c.requires_);
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    if (c.code == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(joined(files()), "s.toml ");
    } else {
      const auto limits = nlohmann::json::parse(read_file(path("out.json")))["limits"];
      ASSERT_EQ(limits.size(), 1u) << limits.dump();
      EXPECT_EQ(limits[0]["limit"], c.limit);
    }
    std::filesystem::remove(path("out.json"));
  }
}

TEST_F(CommitAndProfile, WhenOneOutputCannotBeWrittenNoOutputOfTheRunIsLeft) {
  write("s.toml", kRun);
  // Under a file-size limit that the JSON and the CSV fit and the report page does not.
  const Result r = vsi::testing_support::run_in(
      dir_, "ulimit -f 400; '" + std::string(VSIBENCH) +
                "' --scenario s.toml --json out.json --csv out.csv --every 400 --report out.html");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write 'out.html'"), std::string::npos) << r.err;
  EXPECT_EQ(joined(files()), "s.toml ") << "outputs or temporary files left";
}

// Every command that writes more than one output: when the last one fails, none is left. The
// file-size limit is set just under the last output's size, on a multiple of the C library's
// buffer, so that its write goes through and its final flush, in the commit, fails: the moment
// when the outputs before it would have been renamed into place already.
TEST_F(CommitAndProfile, EveryCommandWithSeveralOutputsLeavesNoneWhenTheLastFails) {
  struct Case {
    std::string args, folder;  // folder: where the outputs go ("" for the scratch folder)
    std::vector<std::string> outputs;
  };
  write("g.toml",
        "events = []\nensemble = 1\n[run]\nduration = 0.01\n[[axis]]\nkey = \"filter.L\"\n"
        "values = [200e-6, 300e-6]\n");
  const Case cases[] = {
      {"design --json d.json --toml d.toml --report d.html", "", {"d.json", "d.toml", "d.html"}},
      {"analyse --json a.json --report a.html", "", {"a.json", "a.html"}},
      {"sweep g.toml --jobs 1 --out sw",
       "sw",
       {"results.csv", "results.json", "results.mat", "sweep.html"}},
      // One output: nothing of it stays.
      {"replay --inputs trace.csv --out r.csv", "", {"r.csv"}},
  };
  write("t.toml", "events = []\n[run]\nduration = 0.01\n");
  ASSERT_EQ(run("--scenario t.toml --trace trace.csv --no-report").code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = c.folder.empty() ? dir_ : path(c.folder);
    const Result whole = run(c.args);
    ASSERT_EQ(whole.code, 0) << whole.err;
    const auto size = std::filesystem::file_size(out + "/" + c.outputs.back());
    for (const std::string& o : c.outputs) std::filesystem::remove(out + "/" + o);
    // /bin/sh counts ulimit -f in blocks of 512 bytes.
    const Result r =
        vsi::testing_support::run_in(dir_, "ulimit -f " + std::to_string(size / 4096 * 8) + "; '" +
                                               std::string(VSIBENCH) + "' " + c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write '"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.outputs.back() + "': File too large"), std::string::npos) << r.err;
    for (const std::string& o : c.outputs) {
      EXPECT_FALSE(std::filesystem::exists(out + "/" + o)) << o << " left";
    }
    for (const std::string& f : vsi::testing_support::list_dir(out)) {
      EXPECT_EQ(f.find(".tmp"), std::string::npos) << "temporary file left: " << f;
    }
  }
  // The sweep keeps its rows, from which a sweep on the same folder continues, and nothing else.
  EXPECT_EQ(joined(list_dir(path("sw"))), "results.partial ");
}

TEST_F(CommitAndProfile, PilProfileStopsOnASignalLeavingNothing) {
  const std::string tmp = vsi::testing_support::make_scratch_dir("profile_tmp");
  for (const auto& [signal, code] : {std::pair{"INT", 130}, std::pair{"TERM", 143}}) {
    SCOPED_TRACE(signal);
    // The default scenario's 300 000 calls: still going when the first target has started.
    const Result r = vsi::testing_support::run_in(
        dir_, "(env TMPDIR='" + tmp + "' '" + std::string(VSIBENCH) +
                  "' pil-profile --json budget.json 2>err & p=$!; i=0; "
                  "while ! grep -q 'profiling the block' err && [ $i -lt 4000 ]; "
                  "do sleep 0.005; i=$((i+1)); done; kill -" +
                  signal + " $p; wait $p; echo \"exit $?\"; cat err >&2; rm err)");
    EXPECT_NE(r.out.find("exit " + std::to_string(code)), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("pil-profile: interrupted by SIG") + signal),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("it wrote no output"), std::string::npos) << r.err;
    EXPECT_TRUE(files().empty()) << joined(files());
    EXPECT_TRUE(list_dir(tmp).empty()) << "QEMU's folder left: " << joined(list_dir(tmp));
  }
  std::filesystem::remove_all(tmp);
}

TEST_F(CommitAndProfile, PilProfileRefusesABadOptionBeforeItPrintsAnything) {
  for (const char* args : {"--block-timeout nan", "--block-timeout -1", "--block-timeout inf",
                           "--target m9", "--target m7 --target m9", "--scenario missing.toml"}) {
    SCOPED_TRACE(args);
    const Result r = run(std::string("pil-profile --json budget.json ") + args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vsibench: ", 0), 0u) << r.err;
    EXPECT_TRUE(files().empty()) << joined(files());
  }
}

}  // namespace

namespace {

// The build's firmware images and counting plugin are inputs of every run that uses them: no
// output may replace them, by any name (a hard link is the same file).
TEST_F(CommitAndProfile, NoOutputReplacesAFirmwareImageOrTheCountingPlugin) {
  const std::string m7 = std::string(VSI_PIL_FIRMWARE_DIR) + "/pil_m7.elf";
  const std::string m4 = std::string(VSI_PIL_FIRMWARE_DIR) + "/pil_m4.elf";
  const std::string plugin = VSI_PIL_COUNT_PLUGIN;
  const std::string before_m7 = read_file(m7), before_m4 = read_file(m4);
  const std::string before_plugin = read_file(plugin);
  ASSERT_EQ(::link(m7.c_str(), path("m7.elf").c_str()), 0);
  write("in.csv", "t,dt,in0,in1,in2,in3,in4,in5\n");
  for (const std::string& args : std::vector<std::string>{
           "--pil m7 --csv " + m7, "--pil m4 --json " + m4, "--pil m7 --trace m7.elf",
           "--pil m7 --pil-image m7.elf --csv m7.elf",
           "replay --pil m7 --inputs in.csv --out " + m7, "pil-profile --json " + m4,
           "pil-profile --target m7 --json " + plugin, "pil-profile --target m7 --json m7.elf"}) {
    SCOPED_TRACE(args);
    const Result r = run(args + (args.rfind("--", 0) == 0 ? " --no-report" : ""));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("an input of this run; writing it would destroy it"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(read_file(m7) == before_m7 && read_file(m4) == before_m4 &&
              read_file(plugin) == before_plugin);
  EXPECT_EQ(joined(files()), "in.csv m7.elf ");
}

}  // namespace

namespace {

// design with a --bandwidth or --damping at the ends of the range names that option, not the
// --poles the user did not give.
TEST_F(CommitAndProfile, DesignNamesTheTargetOptionThatIsOutOfRange) {
  struct Case {
    const char* args;
    const char* said;
  };
  for (const Case& c : {Case{"--bandwidth 500 --damping 1e300", "--damping 1e+300: so large"},
                        Case{"--bandwidth 500 --damping 1e10", "--damping 10000000000: so large"},
                        Case{"--bandwidth 1e-300", "--bandwidth 1e-300 Hz: so low"},
                        Case{"--bandwidth 500 --damping 1e-300", "--damping 1e-300: so small"},
                        Case{"--bandwidth 1e9", "--bandwidth 1000000000 Hz: "},
                        Case{"--bandwidth 500 --damping nan", "--damping nan: "}}) {
    SCOPED_TRACE(c.args);
    const Result r = run(std::string("design ") + c.args + " --json gains.json");
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err.rfind(std::string("vsibench: ") + c.said, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("--poles"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(files().empty()) << joined(files());
  }
}

}  // namespace
