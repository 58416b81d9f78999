// Every face of the block built with a design for a filter of 400 uH (the
// gains of block/tests/designed_gains.toml, or of -DVSI_BLOCK_GAINS): a run
// of each on that filter, with no [block] section, gives the designed
// library's CSV bytes, and its JSON says the loop model's spectral radius
// that `vsibench analyse` finds for those gains, with the parameters' source
// the face itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench/testing/command.h"

namespace {

using vsi::testing_support::read_file;
using Result = vsi::testing_support::CommandResult;

class DesignedFaces : public vsi::testing_support::ScratchFolderTest {
 protected:
  DesignedFaces() : ScratchFolderTest("designed_faces", VSIBENCH) {}
};

struct Face {
  const char* name;
  std::string options;  // how vsibench runs it
  const char* source;   // where the JSON says its parameters come from
};

TEST_F(DesignedFaces, EachFaceRunsTheDesignAsTheDesignedLibrary) {
  // The filter of the design, a short run with a load step; no [block] section.
  write("l400.toml",
        "[run]\nduration = 0.04\n[filter]\nL = 400e-6\n[[events]]\ntime = 0.03\nload_R = 10\n");
  write("analysed.toml", read_file(path("l400.toml")) + read_file(VSI_DESIGNED_GAINS));
  const Result analysed = run("analyse --scenario analysed.toml --json analysed.json");
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  const double radius = nlohmann::json::parse(read_file(path("analysed.json")))["spectral_radius"];

  const std::string base = "--scenario l400.toml --no-report --csv face.csv --json face.json ";
  const Result lib = run(std::string("--scenario l400.toml --no-report --csv lib.csv --json "
                                     "lib.json --library '") +
                         VSI_DESIGN_LIBRARY + "'");
  ASSERT_EQ(lib.code, 0) << lib.err;
  const std::string expected = read_file(path("lib.csv"));
  ASSERT_FALSE(expected.empty());

  const Face faces[] = {
      {"library", std::string("--library '") + VSI_DESIGN_LIBRARY + "'", "library record"},
      {"FMI 3.0", std::string("--fmu '") + VSI_DESIGN_FMU3 + "'", "FMU start value"},
      {"FMI 2.0", std::string("--fmu '") + VSI_DESIGN_FMU2 + "'", "FMU start value"},
      {"IEEE/CIGRE", std::string("--library '") + VSI_DESIGN_CIGRE + "'", "model default"},
      {"M7", std::string("--pil m7 --pil-image '") + VSI_DESIGN_M7 + "'", "firmware record"},
      {"M4", std::string("--pil m4 --pil-image '") + VSI_DESIGN_M4 + "'", "firmware record"},
      // The image the build made for the design, found by the gains' digest.
      {"M7 by --gains", std::string("--pil m7 --gains '") + VSI_DESIGNED_GAINS + "'",
       "firmware record"},
      {"M4 by --gains", std::string("--pil m4 --gains '") + VSI_DESIGNED_GAINS + "'",
       "firmware record"},
  };
  for (const Face& f : faces) {
    SCOPED_TRACE(f.name);
    const Result r = run(base + f.options);
    ASSERT_EQ(r.code, 0) << r.err;
    // The design regulates this filter: no warning of an unstable loop.
    EXPECT_EQ(r.err.find("unstable"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(path("face.csv")) == expected) << "the CSV differs from the library's";
    const nlohmann::json j = nlohmann::json::parse(read_file(path("face.json")));
    EXPECT_EQ(j["loop"]["spectral_radius"].get<double>(), radius);
    ASSERT_EQ(j["block"]["parameters"].size(), 7u);
    for (const auto& p : j["block"]["parameters"]) EXPECT_EQ(p["source"], f.source) << p;
    EXPECT_EQ(
        j["block"]["parameters"][0]["value"],
        nlohmann::json::parse(read_file(path("lib.json")))["block"]["parameters"][0]["value"]);
  }
}

// analyse takes the parameters of the block a run would drive: the designed library with no
// [block] section predicts what the design's [block] section does, and not what the shipped
// gains do; its JSON says where each parameter came from, as a run's does; a sweep's
// prediction of each run follows the block the same way.
TEST_F(DesignedFaces, AnalyseTakesTheParametersOfTheBlock) {
  write("l400.toml",
        "[run]\nduration = 0.04\n[filter]\nL = 400e-6\n[[events]]\ntime = 0.03\nload_R = 10\n");
  write("analysed.toml", read_file(path("l400.toml")) + read_file(VSI_DESIGNED_GAINS));
  const auto radius = [&](const std::string& options, int code, const char* source) {
    const Result r = run("analyse --json a.json " + options);
    EXPECT_EQ(r.code, code) << r.err;
    const nlohmann::json j = nlohmann::json::parse(read_file(path("a.json")));
    EXPECT_EQ(j["block"]["parameters"][0]["source"], source) << options;
    return j["spectral_radius"].get<double>();
  };
  const double by_section = radius("--scenario analysed.toml", 0, "[block]");
  const double by_library =
      radius(std::string("--scenario l400.toml --library '") + VSI_DESIGN_LIBRARY + "'", 0,
             "library record");
  const double by_fmu = radius(std::string("--scenario l400.toml --fmu '") + VSI_DESIGN_FMU3 + "'",
                               0, "FMU start value");
  const double shipped = radius("--scenario l400.toml", 4, "load value");
  EXPECT_EQ(by_library, by_section);
  EXPECT_EQ(by_fmu, by_section);
  EXPECT_NE(shipped, by_section);
  // A sweep's prediction of each run starts from its block's parameters too.
  write("one.toml", "scenario = \"l400.toml\"\n[[axis]]\nkey = \"filter.C\"\nvalues = [70e-6]\n");
  const Result swept = run(std::string("sweep one.toml --jobs 1 --out swept --library '") +
                           VSI_DESIGN_LIBRARY + "'");
  ASSERT_EQ(swept.code, 0) << swept.err;
  const nlohmann::json rows = nlohmann::json::parse(read_file(path("swept/results.json")));
  EXPECT_EQ(rows["runs"][0]["figures"]["loop.spectral_radius"].get<double>(), by_library)
      << rows["runs"][0].dump();
}

// The firmware budget of a designed image: its reference copy of the block core starts from
// the image's parameters, so the design's image is bit for bit what it should be; a
// [block] section is refused as a run refuses it, and a design no image was built with is
// named with the command that builds it.
TEST_F(DesignedFaces, PilProfileTakesTheRunsBlockOptions) {
  write("l400.toml", "events = []\n[run]\nduration = 0.01\n[filter]\nL = 400e-6\n");
  const std::string gains = std::string(" --gains '") + VSI_DESIGNED_GAINS + "'";
  const Result designed =
      run("pil-profile --target m7 --scenario l400.toml --json budget.json" + gains);
  ASSERT_EQ(designed.code, 0) << designed.err;
  EXPECT_NE(designed.out.find("bit for bit"), std::string::npos) << designed.out;
  EXPECT_NE(designed.out.find(VSI_DESIGN_M7), std::string::npos) << designed.out;
  const nlohmann::json budget = nlohmann::json::parse(read_file(path("budget.json")));
  EXPECT_EQ(budget["targets"][0]["differing_calls"], 0);

  const Result by_image = run(std::string("pil-profile --target m4 --scenario l400.toml "
                                          "--pil-image '") +
                              VSI_DESIGN_M4 + "'");
  ASSERT_EQ(by_image.code, 0) << by_image.err;
  EXPECT_NE(by_image.out.find("bit for bit"), std::string::npos) << by_image.out;

  struct Refused {
    const char* name;
    std::string args;
    const char* message;
  };
  write("other_block.toml", read_file(path("l400.toml")) + "[block]\nK1 = 0.5\n");
  write("other_gains.toml", "[block]\nK1 = 0.5\n");
  const Refused refused[] = {
      {"a [block] that differs from the image",
       "pil-profile --target m7 --scenario other_block.toml" + gains,
       "block.K1: 0.5 differs from the"},
      {"a design with no image", "pil-profile --target m7 --gains other_gains.toml",
       "build it with ./vsi build --gains other_gains.toml"},
      {"a run of a design with no image", "--pil m4 --no-report --gains other_gains.toml",
       "build it with ./vsi build --gains other_gains.toml"},
      {"--pil-image for two targets",
       std::string("pil-profile --pil-image '") + VSI_DESIGN_M7 + "'", "give it with one --target"},
      {"--gains without --pil", "--no-report" + gains, "--gains works only with --pil TARGET"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("target m"), std::string::npos) << r.out;
  }
}

}  // namespace
