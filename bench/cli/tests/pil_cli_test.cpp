// vsibench with the block's firmware on a Cortex-M target under QEMU
// (--pil): the same outputs as the library on both targets, in closed loop
// and in replay, and each way a target can fail (QEMU missing, an image
// that does not start, a target that stops answering) a clear error with
// exit 1, QEMU gone and nothing left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/testing/command.h"

namespace {

using vsi::testing_support::list_dir;
using vsi::testing_support::read_file;
using Result = vsi::testing_support::CommandResult;

constexpr const char* kTargets[] = {"m7", "m4"};

class PilCli : public vsi::testing_support::ScratchFolderTest {
 protected:
  PilCli() : ScratchFolderTest("pil_cli", VSIBENCH) {}
  void SetUp() override {
    ScratchFolderTest::SetUp();
    // QEMU's private folder goes below a TMPDIR of the test's own, to see it removed.
    tmp_ = vsi::testing_support::make_scratch_dir("pil_tmp");
  }
  void TearDown() override {
    std::filesystem::remove_all(tmp_);
    ScratchFolderTest::TearDown();
  }
  Result run_pil(const std::string& args) const { return run_env("", args); }
  Result run_env(const std::string& env, const std::string& args) const {
    return vsi::testing_support::run_in(
        dir_, "env TMPDIR='" + tmp_ + "' " + env + " '" + std::string(VSIBENCH) + "' " + args);
  }
  // The message names QEMU's pid; that process must be gone, and QEMU's folder with it.
  void expect_qemu_gone(const std::string& err) const {
    const std::size_t at = err.find("QEMU pid ");
    ASSERT_NE(at, std::string::npos) << err;
    const long pid = std::stol(err.substr(at + 9));
    EXPECT_TRUE(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) << "QEMU " << pid;
    EXPECT_TRUE(list_dir(tmp_).empty()) << vsi::testing_support::joined(list_dir(tmp_));
  }
  std::string tmp_;
};

// The JSON without what names the block and the wall time.
std::string comparable_json(const std::string& text) {
  auto j = nlohmann::json::parse(text);
  j["run"].erase("library");
  j["run"].erase("wall_s");
  // Each face names itself as where the parameters came from; their values must agree.
  for (auto& p : j["block"]["parameters"]) p.erase("source");
  return j.dump(2);
}

// A short closed loop with a load step: enough calls for many carrier
// periods and control steps, short enough for CI.
constexpr const char* kShortScenario =
    "events = [{ time = 0.01, load_R = 8.0 }]\n[run]\nduration = 0.02\n";

TEST_F(PilCli, ClosedLoopOnEitherTargetEqualsTheLibraryByteForByte) {
  write("short.toml", kShortScenario);
  const Result lib = run("--scenario short.toml --csv lib.csv --json lib.json --no-report");
  ASSERT_EQ(lib.code, 0) << lib.err;
  const std::string csv_lib = read_file(path("lib.csv"));
  ASSERT_FALSE(csv_lib.empty());
  for (const char* target : kTargets) {
    SCOPED_TRACE(target);
    const Result r = run_pil(std::string("--pil ") + target +
                             " --scenario short.toml --csv pil.csv --json pil.json --no-report");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(read_file(path("pil.csv")) == csv_lib) << "the CSV differs from the library's";
    const std::string json = read_file(path("pil.json"));
    EXPECT_EQ(comparable_json(json), comparable_json(read_file(path("lib.json"))));
    const std::string name = nlohmann::json::parse(json)["run"]["library"];
    EXPECT_EQ(name.rfind(std::string("pil ") + target + ": ", 0), 0u) << name;
    EXPECT_TRUE(list_dir(tmp_).empty());
  }
}

std::string recorded_inputs(int rows) {
  std::string text = "t,dt,fr,vref,fs,vdc,vc,iL\n";
  for (int k = 0; k < rows; ++k) {
    const double t = k * 1e-6;
    text += std::to_string(t) + ",1e-06,50," + std::to_string(311.0 * std::sin(314.159 * t)) +
            ",10000,400," + std::to_string(300.0 * std::sin(314.159 * t - 0.1)) + "," +
            std::to_string(10.0 * std::cos(314.159 * t)) + "\n";
  }
  return text;
}

TEST_F(PilCli, ReplayOnEitherTargetEqualsTheLibrary) {
  write("in.csv", recorded_inputs(3000));
  ASSERT_EQ(run("replay --inputs in.csv --out lib.csv").code, 0);
  for (const char* target : kTargets) {
    const Result r =
        run_pil(std::string("replay --pil ") + target + " --inputs in.csv --out pil.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(read_file(path("pil.csv")) == read_file(path("lib.csv"))) << target;
  }
}

// Where the targets differ: a NaN the block's arithmetic makes from numbers
// (here inf * 0 in the soft start, with fr = inf) has its sign bit set on
// x86-64 and clear on Arm, so uk, rd, vk and ek print as -nan from the
// library and as nan from either target. The gates, whose compare values
// come from a range-checked conversion, are the same.
TEST_F(PilCli, ANanTheBlockMakesDiffersOnlyInItsSign) {
  std::string rows = "t,dt,fr,vref,fs,vdc,vc,iL\n";
  for (int k = 0; k < 12; ++k) rows += "0,1e-06,inf,311,200000,0,1,1\n";
  write("nan.csv", rows);
  ASSERT_EQ(run("replay --inputs nan.csv --out lib.csv").code, 0);
  const std::string lib = read_file(path("lib.csv"));
  ASSERT_NE(lib.find("-nan,-nan,-nan,-nan"), std::string::npos) << lib;
  for (const char* target : kTargets) {
    ASSERT_EQ(
        run_pil(std::string("replay --pil ") + target + " --inputs nan.csv --out pil.csv").code, 0);
    std::string pil = read_file(path("pil.csv"));
    EXPECT_EQ(pil.find("-nan"), std::string::npos) << pil;
    std::string signed_nan = lib;
    for (std::size_t at; (at = signed_nan.find("-nan")) != std::string::npos;) {
      signed_nan.erase(at, 1);
    }
    EXPECT_EQ(pil, signed_nan) << target;
  }
}

TEST_F(PilCli, QemuMissingIsAClearFailure) {
  const Result r = run_env("PATH=/nonexistent", "--pil m7 --no-report");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("qemu-system-arm was not found on PATH"), std::string::npos) << r.err;
  EXPECT_TRUE(list_dir(tmp_).empty());
  EXPECT_TRUE(files().empty()) << vsi::testing_support::joined(files());
}

TEST_F(PilCli, AnImageThatDoesNotStartIsAClearFailure) {
  // Not an image at all: its record of parameters is read before QEMU starts.
  write("junk.elf", "not firmware at all\n");
  const Result junk = run_pil("--pil m7 --pil-image junk.elf --no-report");
  EXPECT_EQ(junk.code, 2) << junk.err;
  EXPECT_NE(junk.err.find("the firmware image 'junk.elf' is not a usable Arm executable"),
            std::string::npos)
      << junk.err;
  EXPECT_TRUE(list_dir(tmp_).empty());

  // A FIFO named as the image is refused before anything opens it for reading, by every
  // command that reads an image's record (none may wait for a writer that never comes).
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.elf").c_str(), 0600), 0);
  for (const char* args :
       {"--pil m7 --pil-image fifo.elf --no-report", "analyse --pil m7 --pil-image fifo.elf",
        "pil-profile --target m7 --pil-image fifo.elf"}) {
    const Result fifo = run_pil(args);
    EXPECT_EQ(fifo.code, 2) << args << ": " << fifo.err;
    EXPECT_NE(fifo.err.find("the firmware image 'fifo.elf' is not a regular file"),
              std::string::npos)
        << args << ": " << fifo.err;
  }
  std::filesystem::remove(dir_ + "/fifo.elf");

  // The M7's image on the M4's board: it says hello as an M7.
  const Result other =
      run_pil("--pil m4 --pil-image '" + std::string(VSI_PIL_M7_IMAGE) + "' --no-report");
  EXPECT_EQ(other.code, 1) << other.err;
  EXPECT_NE(other.err.find("is firmware for the target 'm7', not for m4"), std::string::npos)
      << other.err;
  expect_qemu_gone(other.err);
  EXPECT_TRUE(files().size() == 1) << vsi::testing_support::joined(files());
}

TEST_F(PilCli, ATargetThatStopsAnsweringIsStoppedByItsPid) {
  const Result r = run_pil("--pil m7 --pil-image '" + std::string(VSI_PIL_STALLS_IMAGE) +
                           "' --block-timeout 1 --csv out.csv --no-report");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("did not send the answer to a call within 1 s; QEMU was stopped"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(step 5)"), std::string::npos) << r.err;
  expect_qemu_gone(r.err);
  EXPECT_TRUE(files().empty()) << vsi::testing_support::joined(files());
}

TEST_F(PilCli, MistakesAreBadInput) {
  for (const char* args : {"--pil m9 --no-report", "--pil-image x.elf --no-report",
                           "--pil m7 --fmu x.fmu --no-report", "--pil '' --no-report"}) {
    const Result r = run_pil(args);
    EXPECT_EQ(r.code, 2) << args << ": " << r.err;
  }
}

}  // namespace

namespace {

TEST_F(PilCli, ProfileGivesTheBudgetOfEachTarget) {
  write("short.toml", "events = []\n[run]\nduration = 0.002\n");
  const Result r = run_pil("pil-profile --scenario short.toml --json budget.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("assuming one instruction per cycle"), std::string::npos) << r.out;
  const auto j = nlohmann::json::parse(read_file(path("budget.json")));
  ASSERT_EQ(j["targets"].size(), 2u);
  for (const auto& t : j["targets"]) {
    SCOPED_TRACE(t["target"].get<std::string>());
    EXPECT_EQ(t["calls"], 2000);
    EXPECT_EQ(t["differing_calls"], 0);
    std::uint64_t calls = 0;
    for (const auto& [kind, k] : t["instructions_per_call"].items()) {
      calls += k["calls"].get<std::uint64_t>();
      if (k["calls"] == 0) continue;
      EXPECT_LE(k["min"], k["median"]) << kind;
      EXPECT_LE(k["median"], k["max"]) << kind;
    }
    EXPECT_EQ(calls, 2000u);
    // The control step costs more than a common call on either target.
    EXPECT_GT(t["instructions_per_call"]["control-step call"]["min"],
              t["instructions_per_call"]["common call"]["max"]);
    EXPECT_GT(t["code_bytes"], 0);
    EXPECT_EQ(t["data_bytes"], 256);
    EXPECT_GT(t["stack_bytes"], 0);
  }
  EXPECT_TRUE(list_dir(tmp_).empty());
}

}  // namespace
