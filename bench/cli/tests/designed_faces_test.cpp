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

}  // namespace
