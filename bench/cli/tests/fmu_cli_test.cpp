// vsibench hosting the block as an FMU (--fmu): the same outputs as the
// library for both FMI versions, the [block] section's parameters, and
// the errors a user can make with either.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/testing/command.h"

namespace {

using vsi::testing_support::read_file;
using Result = vsi::testing_support::CommandResult;

class FmuCli : public vsi::testing_support::ScratchFolderTest {
 protected:
  FmuCli() : ScratchFolderTest("fmu_cli", VSIBENCH) {}
};

// The JSON without what names the block file and the wall time.
std::string comparable_json(const std::string& text) {
  auto j = nlohmann::json::parse(text);
  j["run"].erase("library");
  j["run"].erase("wall_s");
  // Each face names itself as where the parameters came from; their values must agree.
  for (auto& p : j["block"]["parameters"]) p.erase("source");
  return j.dump(2);
}

TEST_F(FmuCli, DefaultRunThroughEitherFmuEqualsTheLibrary) {
  const Result lib = run("--csv lib.csv --json lib.json --no-report");
  ASSERT_EQ(lib.code, 0) << lib.err;
  for (const char* fmu : {VSI_FMU3, VSI_FMU2}) {
    SCOPED_TRACE(fmu);
    const Result r =
        run(std::string("--fmu '") + fmu + "' --csv fmu.csv --json fmu.json --no-report");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("block ") + fmu), std::string::npos) << r.out;
    const std::string csv_lib = read_file(path("lib.csv"));
    ASSERT_FALSE(csv_lib.empty());
    EXPECT_TRUE(read_file(path("fmu.csv")) == csv_lib) << "the CSV differs from the library's";
    const std::string json = read_file(path("fmu.json"));
    EXPECT_EQ(comparable_json(json), comparable_json(read_file(path("lib.json"))));
    EXPECT_EQ(nlohmann::json::parse(json)["run"]["library"], fmu);
  }
}

TEST_F(FmuCli, ReplayThroughAnFmuEqualsTheLibrary) {
  // Inputs of a recorded closed loop: t, dt and the six block inputs. The
  // FMU calls the block on its own grid k*dt from 0, so the rows' times are
  // those grid times, every digit of them (a time rounded to six decimals
  // is off the grid by an ulp, and the soft start reads it).
  std::string rows = "t,dt,fr,vref,fs,vdc,vc,iL\n";
  for (int k = 0; k < 20000; ++k) {
    const double t = k * 1e-6;
    char grid_time[32];
    *std::to_chars(grid_time, grid_time + sizeof grid_time - 1, t).ptr = '\0';
    rows += std::string(grid_time) + ",1e-06,50," + std::to_string(311.0 * std::sin(314.159 * t)) +
            ",10000,400," + std::to_string(300.0 * std::sin(314.159 * t - 0.1)) + "," +
            std::to_string(10.0 * std::cos(314.159 * t)) + "\n";
  }
  write("in.csv", rows);
  ASSERT_EQ(run("replay --inputs in.csv --out lib.csv").code, 0);
  for (const char* fmu : {VSI_FMU3, VSI_FMU2}) {
    const Result r = run(std::string("replay --fmu '") + fmu + "' --inputs in.csv --out fmu.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(read_file(path("fmu.csv")) == read_file(path("lib.csv"))) << fmu;
  }
}

TEST_F(FmuCli, BlockSectionSetsTheFmusParameters) {
  write("tuned.toml",
        "events = []\n[run]\nduration = 0.1\n[block]\nK11 = 0.8\nK12 = -0.3\nTiempo = 9\n");
  write("plain.toml", "events = []\n[run]\nduration = 0.1\n");
  const Result plain = run(std::string("--fmu '") + VSI_FMU3 +
                           "' --scenario plain.toml --json plain.json --no-report");
  ASSERT_EQ(plain.code, 0) << plain.err;
  for (const char* fmu : {VSI_FMU3, VSI_FMU2}) {
    const Result r = run(std::string("--fmu '") + fmu +
                         "' --scenario tuned.toml --csv tuned.csv --json tuned.json --no-report");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(comparable_json(read_file(path("tuned.json"))),
              comparable_json(read_file(path("plain.json"))))
        << fmu << ": the [block] gains changed nothing";
    // The run records which parameters it set, in the table and the JSON.
    EXPECT_NE(r.out.find("block parameters: K11 = 0.8 K12 = -0.3 Tiempo = 9"), std::string::npos)
        << r.out;
    const auto j = nlohmann::json::parse(read_file(path("tuned.json")));
    EXPECT_EQ(j["run"]["block_parameters"],
              nlohmann::json({{"K11", 0.8}, {"K12", -0.3}, {"Tiempo", 9.0}}));
  }
}

TEST_F(FmuCli, MistakesAreBadInputNamingTheCause) {
  write("gains.toml", "events = []\n[run]\nduration = 0.01\n\n[block]\nK11 = 0.8\n");
  write("bad_base.toml", "[block]\nVbase = -311\n");
  write("bad_key.toml", "[block]\nK99 = 1\n");
  write("text.fmu", "not an FMU\n");
  const std::string fmu3 = std::string("'") + VSI_FMU3 + "'";
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      // A library's gains are fixed: the [block] key is named with its line.
      {"--scenario gains.toml --csv out.csv", "gains.toml:6: block.K11:"},
      {"--fmu " + fmu3 + " --scenario bad_base.toml --csv out.csv", "block.Vbase"},
      {"--fmu " + fmu3 + " --scenario bad_key.toml --csv out.csv", "block.K99: unknown key"},
      {"--fmu text.fmu --csv out.csv", "not a zip archive"},
      {"--fmu missing.fmu --csv out.csv", "cannot open FMU"},
      {"--fmu '' --csv out.csv", "--fmu: empty file name"},
      {"--fmu " + fmu3 + " --library x.so --csv out.csv", "excludes"},
      {"replay --fmu text.fmu --inputs gains.toml --out out.csv", "not a zip archive"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.csv"))) << c.args << ": left an output";
  }
  // An output over the FMU itself is refused before anything is written.
  std::filesystem::copy_file(VSI_FMU3, path("copy.fmu"));
  const auto size = std::filesystem::file_size(path("copy.fmu"));
  const Result r = run("--fmu copy.fmu --csv copy.fmu --no-report");
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("is the FMU given with --fmu"), std::string::npos) << r.err;
  EXPECT_EQ(std::filesystem::file_size(path("copy.fmu")), size);
}

// An FMU whose binary crashes or ends the process while it is being loaded
// fails the run with the cause and leaves nothing behind: no output, and
// nothing of the unpacked FMU in $TMPDIR.
TEST_F(FmuCli, AnFmuWhoseBinaryDiesWhileLoadingLeavesNothing) {
  namespace fs = std::filesystem;
  using vsi::testing_support::quoted;
  using vsi::testing_support::run_in;
  // The real model description, with a binary that misbehaves when loaded.
  const std::string cmake = quoted(VSI_CMAKE);
  fs::create_directories(path("pack/binaries/x86_64-linux"));
  ASSERT_EQ(
      run_in(path("pack"), cmake + " -E tar xf " + quoted(VSI_FMU3) + " modelDescription.xml").code,
      0);
  fs::copy_file(VSI_HOSTILE_BLOCK_LIBRARY, path("pack/binaries/x86_64-linux/vsi_servo.so"));
  ASSERT_EQ(run_in(path("pack"),
                   cmake + " -E tar cf ../dies.fmu --format=zip modelDescription.xml binaries")
                .code,
            0);
  fs::create_directory(path("tmp"));
  const struct {
    const char* env;
    const char* message;
  } cases[] = {
      // Under AddressSanitizer its own handler would take the SIGSEGV and exit instead.
      {"VSI_FAULT=load-segv ASAN_OPTIONS=handle_segv=0", "crashed (SIGSEGV) while loading"},
      {"VSI_FAULT=load-exit", "ended the process (exit status 3) while loading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    const Result r = run_in(dir_, std::string("env TMPDIR=tmp ") + c.env + " " + VSIBENCH +
                                      " --fmu dies.fmu --csv out.csv --no-report");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.csv")));
    EXPECT_TRUE(vsi::testing_support::list_dir(path("tmp")).empty())
        << vsi::testing_support::joined(vsi::testing_support::list_dir(path("tmp")));
  }
}

// FMI statuses from doStep, in both versions: a warning with valid outputs
// is logged and the run goes on; a request to terminate ends it as a failed
// run saying when; a discarded or failed step fails it as before.
TEST_F(FmuCli, DoStepStatusesAsTheStandardSays) {
  namespace fs = std::filesystem;
  using vsi::testing_support::quoted;
  using vsi::testing_support::run_in;
  const std::string cmake = quoted(VSI_CMAKE);
  // Each FMU's model description with the fixture's binary.
  const struct {
    const char* fmu;
    const char* binary_folder;
    const char* name;
  } versions[] = {{VSI_FMU3, "x86_64-linux", "status3.fmu"}, {VSI_FMU2, "linux64", "status2.fmu"}};
  for (const auto& v : versions) {
    const std::string pack = path(std::string("pack-") + v.name);
    fs::create_directories(pack + "/binaries/" + v.binary_folder);
    ASSERT_EQ(run_in(pack, cmake + " -E tar xf " + quoted(v.fmu) + " modelDescription.xml").code,
              0);
    fs::copy_file(VSI_STATUS_FMU_LIBRARY, pack + "/binaries/" + v.binary_folder + "/vsi_servo.so");
    ASSERT_EQ(run_in(pack, cmake + " -E tar cf ../" + v.name +
                               " --format=zip modelDescription.xml binaries")
                  .code,
              0);
  }
  write("short.toml", "events = []\n[run]\nduration = 0.005\n");
  const struct {
    const char* status;
    int code;
    const char* message;  // in stderr
  } cases[] = {
      {"ok", 0, ""},
      {"warning", 0, "warning: FMU 'status"},
      {"terminate", 1, "asked to terminate the simulation at t = 0.001"},
      {"discard", 1, "refused the step at t = 0.001"},
      {"error", 1, "refused the step at t = 0.001"},
  };
  for (const auto& v : versions) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(v.name) + " " + c.status);
      fs::remove(path("out.csv"));
      const Result r =
          run_in(dir_, std::string("env VSI_FMI_STATUS=") + c.status + " " + VSIBENCH + " --fmu " +
                           v.name + " --scenario short.toml --csv out.csv --no-report");
      EXPECT_EQ(r.code, c.code) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      if (std::string(c.status) == "warning") {
        EXPECT_NE(r.err.find("at t = 0.001"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("fixture warning"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(path("out.csv")));
      }
      if (c.code != 0) {
        EXPECT_NE(r.err.find(v.name), std::string::npos) << "the FMU is not named: " << r.err;
      }
    }
  }
}

}  // namespace

namespace {

// The figures that scale the block's values use the instance's parameters:
// with Vbase = 400 the reported range of unk is that of the recorded
// uk·Vbase/vdc, not of uk·311/vdc.
TEST_F(FmuCli, ModulationRangeUsesTheInstancesVoltageBase) {
  write("base.toml",
        "events = []\n[run]\nduration = 0.05\n[inverter]\nvdc = 350\n[block]\nVbase = 400\n");
  for (const char* fmu : {VSI_FMU3, VSI_FMU2}) {
    SCOPED_TRACE(fmu);
    const Result r = run(std::string("--fmu '") + fmu +
                         "' --scenario base.toml --csv base.csv --json base.json --no-report");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream csv(path("base.csv"));
    std::string line;
    std::getline(csv, line);
    ASSERT_EQ(line.rfind("t,vref,vc,iL,io,PWM1,PWM2,uk,", 0), 0u) << line;
    double lo = INFINITY, hi = -INFINITY;
    while (std::getline(csv, line)) {
      std::size_t at = 0;
      for (int column = 0; column < 7; ++column) at = line.find(',', at) + 1;
      const double unk = (400.0 / 350.0) * std::stod(line.substr(at));
      lo = std::min(lo, unk);
      hi = std::max(hi, unk);
    }
    ASSERT_LT(lo, -0.3);  // the block did modulate
    const auto j = nlohmann::json::parse(read_file(path("base.json")));
    EXPECT_NEAR(j.at("unk").at("min").get<double>(), lo, 1e-9);  // the CSV has 10 digits
    EXPECT_NEAR(j.at("unk").at("max").get<double>(), hi, 1e-9);
    char text[64];
    std::snprintf(text, sizeof text, "unk range  %.4g .. %.4g", lo, hi);
    EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// The IEEE/CIGRE model as a block: at its defaults byte for byte the
// library's run; with the gains of vsibench design, the FMU's figures; a
// run.dt other than its base sample time is bad input naming both.
TEST_F(FmuCli, IeeeCigreModelRunsAsABlock) {
  write("plain.toml", "events = []\n[run]\nduration = 0.05\n");
  const std::string model = std::string("--library '") + VSI_CIGRE_MODEL + "'";
  ASSERT_EQ(run("--scenario plain.toml --csv lib.csv --json lib.json --no-report").code, 0);
  const Result r =
      run(model + " --scenario plain.toml --csv model.csv --json model.json --no-report");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(read_file(path("model.csv")) == read_file(path("lib.csv")));
  EXPECT_EQ(comparable_json(read_file(path("model.json"))),
            comparable_json(read_file(path("lib.json"))));

  write("l400.toml", "events = []\n[run]\nduration = 0.05\n[filter]\nL = 400e-6\n");
  ASSERT_EQ(run("design --scenario l400.toml --toml gains.toml").code, 0);
  write("designed.toml", read_file(path("l400.toml")) + read_file(path("gains.toml")));
  ASSERT_EQ(run(std::string("--fmu '") + VSI_FMU3 +
                "' --scenario designed.toml --csv fmu.csv --json fmu.json --no-report")
                .code,
            0);
  const Result d =
      run(model + " --scenario designed.toml --csv model.csv --json model.json --no-report");
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_TRUE(read_file(path("model.csv")) == read_file(path("fmu.csv")));
  EXPECT_EQ(comparable_json(read_file(path("model.json"))),
            comparable_json(read_file(path("fmu.json"))));

  write("dt.toml", "events = []\n[run]\nduration = 0.01\ndt = 2e-6\n");
  const Result bad = run(model + " --scenario dt.toml --no-report");
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("run.dt = 2e-06 s differs from the FixedStepBaseSampleTime 1e-06 s"),
            std::string::npos)
      << bad.err;
}

}  // namespace

namespace {

// A simuser library built with the gains of vsibench design
// (block/start_values.cmake): its run with the same [block] section equals
// the FMU's, byte for byte, and differs from the shipped library's; a
// [block] section that says other values is refused.
TEST_F(FmuCli, LibraryBuiltWithDesignedGainsEqualsTheFmu) {
  write("l400.toml", "events = []\n[run]\nduration = 0.05\n[filter]\nL = 400e-6\n");
  write("designed.toml", read_file(path("l400.toml")) + read_file(VSI_DESIGNED_GAINS));
  const std::string designed = std::string("--library '") + VSI_DESIGNED_LIBRARY + "'";
  const Result lib =
      run(designed + " --scenario designed.toml --csv lib.csv --json lib.json --no-report");
  ASSERT_EQ(lib.code, 0) << lib.err;
  write("other.toml", read_file(path("designed.toml")) + "Tiempo = 3\n");
  const Result other = run(designed + " --scenario other.toml --no-report");
  EXPECT_EQ(other.code, 2);
  EXPECT_NE(other.err.find("block.Tiempo: 3 differs from the 6 the simuser library"),
            std::string::npos)
      << other.err;
  const Result shipped = run("--scenario designed.toml --no-report");
  EXPECT_EQ(shipped.code, 2);
  // The shipped library's record holds other gains, and says which.
  EXPECT_NE(shipped.err.find("differs from the 0.880504424685516 the simuser library"),
            std::string::npos)
      << shipped.err;
  // The shipped gains lose control of the 400 µH filter; the run's waveforms are still written.
  ASSERT_EQ(run("--scenario l400.toml --csv shipped.csv --no-report").code, 1);
  EXPECT_FALSE(read_file(path("lib.csv")) == read_file(path("shipped.csv")));
  for (const char* fmu : {VSI_FMU3, VSI_FMU2}) {
    SCOPED_TRACE(fmu);
    const Result r = run(std::string("--fmu '") + fmu +
                         "' --scenario designed.toml --csv fmu.csv --json fmu.json --no-report");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(read_file(path("fmu.csv")) == read_file(path("lib.csv")));
    EXPECT_EQ(comparable_json(read_file(path("fmu.json"))),
              comparable_json(read_file(path("lib.json"))));
  }
}

}  // namespace
