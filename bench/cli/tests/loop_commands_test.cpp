// vsibench analyse, vsibench design and the loop prediction of every run, as
// a user meets them: printed tables, JSON and TOML files, exit codes,
// messages, and no output file after a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "bench/testing/command.h"

namespace {

using vsi::testing_support::read_file;
using Result = vsi::testing_support::CommandResult;
using Json = nlohmann::json;

// Runs the vsibench program in a scratch folder and checks how its model of the control loop
// answers in analyse, in design and in simulation runs. A test writes its scenario files, calls
// run() with an argument string, then compares the exit code, the output streams and the files
// left behind. Several tests share the 400 µH filter: the block's own gains are unstable on it,
// and design must find gains that are not. The expected numbers belong to the default scenario, so
// changing its values or the block's gains changes them too.
class LoopCommands : public vsi::testing_support::ScratchFolderTest {
 protected:
  LoopCommands() : ScratchFolderTest("loop", VSIBENCH) {}
};

TEST_F(LoopCommands, AnalyseTheDefaultScenario) {
  const Result r = run("analyse --json a.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("spectral radius 0.524263: stable"), std::string::npos) << r.out;
  // The ranges keep the default headroom of 0.05: inside the radius' 190.8 µH .. 346.9 µH.
  EXPECT_NE(r.out.find("stable L range at C = 70 µF: 195.742 µH to 336.737 µH"), std::string::npos)
      << r.out;
  const Json j = Json::parse(read_file(path("a.json")));
  ASSERT_EQ(j["operating_points"].size(), 2u);
  const Json& open = j["operating_points"][0];
  EXPECT_TRUE(open["load_R"].is_null());
  EXPECT_EQ(open["vdc"], 400.0);
  EXPECT_DOUBLE_EQ(open["period_s"].get<double>(), 102e-6);
  ASSERT_EQ(open["poles"].size(), 4u);
  for (const char* key : {"re", "im", "abs"}) EXPECT_TRUE(open["poles"][0][key].is_number());
  EXPECT_NEAR(open["spectral_radius"].get<double>(), 0.524263, 1e-6);
  EXPECT_TRUE(open["stable"].get<bool>());
  for (const char* key : {"settling_s", "damping", "gain_at_fr", "phase_at_fr_deg"}) {
    EXPECT_TRUE(open[key].is_number()) << key;
  }
  EXPECT_EQ(j["operating_points"][1]["load_R"], 4.84);
  EXPECT_NEAR(j["stable_L_range"]["low_h"].get<double>(), 195.742e-6, 1e-9);
  EXPECT_NEAR(j["stable_L_range"]["high_h"].get<double>(), 336.737e-6, 1e-9);
  EXPECT_NEAR(j["stable_C_range"]["low_f"].get<double>(), 24.8177e-6, 0.01e-6);
  // The control action: a peak |unk| of about 0.81, within the headroom, at both points.
  for (const Json& op : j["operating_points"]) {
    EXPECT_NEAR(op["peak_unk"].get<double>(), 0.805, 0.01) << op.dump();
    EXPECT_FALSE(op["saturating"].get<bool>());
  }
  EXPECT_TRUE(j["regulating"].get<bool>());
  EXPECT_EQ(j["headroom"], 0.05);
  EXPECT_TRUE(j["stable_C_range"]["high_f"].is_null());  // stable up to 20× C
  EXPECT_TRUE(j["stable"].get<bool>());
}

TEST_F(LoopCommands, AnalyseSaysWhyTheFixedGainsFailOnA400uHFilter) {
  const std::string sc = write("l400.toml", "[filter]\nL = 400e-6\n");
  const Result r = run("analyse --scenario l400.toml --json a.json");
  // The analysis is complete, its outputs written; the status says the loop is unstable.
  ASSERT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.err,
            "vsibench: the loop model predicts an unstable loop from 0 s: load open, vdc 400 V "
            "(and 1 more operating point): spectral radius 1.1177; see vsibench analyse "
            "--scenario l400.toml\n");
  EXPECT_NE(r.out.find("UNSTABLE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lower it by 15.8 %"), std::string::npos) << r.out;
  const Json j = Json::parse(read_file(path("a.json")));
  EXPECT_FALSE(j["stable"].get<bool>());
  for (const Json& op : j["operating_points"]) {
    EXPECT_FALSE(op["stable"].get<bool>());
    EXPECT_GT(op["spectral_radius"].get<double>(), 1.0);
    EXPECT_TRUE(op["settling_s"].is_null());
    EXPECT_TRUE(op["gain_at_fr"].is_null());  // no steady state
  }
  EXPECT_FALSE(j["stable_L_range"]["inside"].get<bool>());
  EXPECT_TRUE(j["stable_C_range"].is_null());  // no C from 3.5 µF to 1.4 mF helps
}

// Nine significant digits are what the check asks; the gains print in
// shortest round-trip form.
TEST_F(LoopCommands, DesignOnTheDefaultScenarioGivesBackTheBlocksGains) {
  // No target is given, so design uses its built-in one, and on the default filter that has to
  // lead back to the gains listed below.
  const Result r = run("design --json d.json --toml block.toml");
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = Json::parse(read_file(path("d.json")));
  const std::pair<const char*, double> want[] = {{"K11", 0.880504424685516},
                                                 {"K12", -0.365608376983481},
                                                 {"K13", 1.636148773744687},
                                                 {"K1", 0.52297979072346}};
  const std::string toml = read_file(path("block.toml"));
  EXPECT_NE(toml.find("\n[block]\n"), std::string::npos) << toml;
  for (const auto& [key, value] : want) {
    // Dividing by the wanted value makes the tolerance relative, so 1e-9 means the same for 0.37
    // as for 1.64, and a wrong sign gives a ratio near -1 and fails.
    EXPECT_NEAR(j["gains"][key].get<double>() / value, 1.0, 1e-9) << key;
    std::string line = "\n";  // built up in steps: g++ 12 warns on "\n" + key + " = "
    line += key;
    line += " = ";
    // The newline before the key and the " = " after it keep K1 from matching the line of K11. The
    // search must succeed before the offset is used, as npos plus the length would wrap round to a
    // wrong place.
    const std::size_t at = toml.find(line);
    ASSERT_NE(at, std::string::npos) << key;
    const double printed = std::stod(toml.substr(at + line.size()));
    EXPECT_NEAR(printed / value, 1.0, 1e-9) << key;
    EXPECT_NE(r.out.find(std::string(key)), std::string::npos);
  }
  ASSERT_EQ(j["design"]["poles_achieved"].size(), 4u);
  EXPECT_TRUE(j["design"]["load_R"].is_null());  // the open circuit
  EXPECT_TRUE(j["stable"].get<bool>());
}

TEST_F(LoopCommands, DesignForA400uHFilterIsStableOverTheWholeScenario) {
  write("l400.toml", "[filter]\nL = 400e-6\n");
  const Result r =
      run("design --scenario l400.toml --poles '0.5+-0.05j,-0.1+-0.05j' --json d.json");
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = Json::parse(read_file(path("d.json")));
  EXPECT_TRUE(j["stable"].get<bool>());
  // The range is worked out for the new gains, so 400 µH now lies inside it, while for the block's
  // gains it ended at 346.878 µH.
  EXPECT_TRUE(j["stable_L_range"]["inside"].get<bool>());
  // Each +- entry in the request is a conjugate pair. The moduli asked for are sqrt(0.5² + 0.05²)
  // = 0.502 and sqrt(0.1² + 0.05²) = 0.112; the window 0.5 ± 0.41 runs from 0.09 to 0.91 and takes
  // in both, so this bounds the poles and does not match them one by one.
  for (const Json& z : j["design"]["poles_achieved"])
    EXPECT_NEAR(z["abs"].get<double>(), 0.5, 0.41);
}

// Exit code 2 means the input was refused, 1 that an output could not be written. The cases with
// code 1 pair a writable JSON path with a second path in a missing folder: the writable file must
// not be left behind either.
TEST_F(LoopCommands, BadInputIsRefusedAndWritesNothing) {
  write("l400.toml", "[filter]\nL = 400e-6\n");
  write("bad.toml", "[filter]\nC = 0\n");
  // nan is a legal TOML float, so the parser lets it through and the value check has to name
  // filter.L.
  write("nan.toml", "[filter]\nL = nan\n");
  write("broken.toml", "[filter\n");
  write("tiny.toml", "[filter]\nL = 1e-300\n");
  std::filesystem::create_directory(path("folder"));
  struct Case {
    const char* args;
    int code;
    const char* says;
  };
  // Among the pole lists, -1 lies on the unit circle and is refused like 1.5 outside it, and
  // 0.5+0.1j is refused because real gains cannot place a complex pole without its conjugate.
  // ./l400.toml has to be recognised as the scenario although it is spelled differently.
  const Case cases[] = {
      {"analyse --scenario missing.toml --json a.json", 2, "cannot read scenario file"},
      {"analyse --scenario folder --json a.json", 2, "is a directory"},
      {"analyse --scenario bad.toml --json a.json", 2, "filter.C"},
      {"analyse --scenario nan.toml --json a.json", 2, "filter.L"},
      {"analyse --scenario broken.toml --json a.json", 2, "not valid TOML"},
      {"analyse --scenario tiny.toml --json a.json", 2, "not finite"},
      {"analyse --scenario '' --json a.json", 2, "--scenario: empty"},
      {"analyse --json ''", 2, "--json: empty"},
      {"analyse --report ''", 2, "--report: empty"},
      {"analyse --json a.out --report a.out", 2, "name the same file"},
      {"analyse --scenario l400.toml --json l400.toml", 2, "is the scenario"},
      {"analyse --scenario l400.toml --report ./l400.toml", 2, "is the scenario"},
      {"analyse --frobnicate", 2, "frobnicate"},
      {"analyse --json a.json --report missing/a.html", 1, "missing/a.html"},
      {"design --poles 0.5 --json d.json", 2, "four poles"},
      {"design --poles 1.5,0,0,0 --json d.json", 2, "unit circle"},
      {"design --poles 0.5,0.5,0.5,-1 --json d.json", 2, "unit circle"},
      {"design --poles 0.5+0.1j,0.1,0.2,0.3 --json d.json", 2, "no conjugate"},
      {"design --poles a,b,c,d --toml d.toml", 2, "not a number"},
      {"design --poles '' --toml d.toml", 2, "empty list"},
      {"design --scenario bad.toml --toml d.toml", 2, "filter.C"},
      {"design --scenario nan.toml --toml d.toml", 2, "filter.L"},
      {"design --scenario missing.toml --toml d.toml", 2, "cannot read scenario file"},
      {"design --scenario broken.toml --json d.json", 2, "not valid TOML"},
      {"design --scenario tiny.toml --toml d.toml", 2, "not finite"},
      {"design --scenario l400.toml --toml l400.toml", 2, "is the scenario"},
      {"design --json d.out --toml d.out", 2, "name the same file"},
      {"design --toml ''", 2, "--toml: empty"},
      {"design --json d.json --toml missing/d.toml", 1, "missing/d.toml"},
      {"design --bandwidth 500 --poles 0.5,0.5,0.5,0.5 --json d.json", 2, "excludes"},
      {"design --damping 0.7 --json d.json", 2, "--damping needs --bandwidth"},
      {"design --bandwidth 0 --json d.json", 2, "--bandwidth 0 Hz"},
      {"design --bandwidth nan --json d.json", 2, "--bandwidth"},
      {"design --bandwidth 1e5 --json d.json", 2, "Nyquist"},
      {"design --bandwidth 500 --damping -1 --json d.json", 2, "--damping -1"},
      {"design --bandwidth 500 --report ''", 2, "--report: empty"},
      {"design --bandwidth 500 --json d.out --report d.out", 2, "name the same file"},
      {"design --bandwidth 500 --json d.json --report missing/d.html", 1, "missing/d.html"},
  };
  // Taken after the inputs are written. Nothing is cleaned between cases, so a file left by one
  // makes the later comparisons fail as well: the first failure is the one to read.
  const std::set<std::string> before = files();
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("vsibench: ", 0), 0u) << c.args << "\n" << r.err;
    EXPECT_EQ(files(), before) << c.args;
  }
  EXPECT_EQ(read_file(path("l400.toml")), "[filter]\nL = 400e-6\n");
}

// A continuous-time target: the z-plane poles it maps to are printed and
// met, and the page of the design holds the poles of the present gains too.
TEST_F(LoopCommands, DesignForABandwidthAndDampingPrintsItsPolesAndWritesAPage) {
  const Result r = run("design --bandwidth 400 --damping 0.8 --json d.json --report d.html");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("closed-loop bandwidth 400 Hz, damping 0.8"), std::string::npos) << r.out;
  const Json j = Json::parse(read_file(path("d.json")));
  EXPECT_EQ(j["design"]["target"]["bandwidth_hz"].get<double>(), 400.0);
  EXPECT_EQ(j["design"]["target"]["damping"].get<double>(), 0.8);
  // Both lists have to come in the same order, as entry i of one is held against entry i of the
  // other; only the moduli are compared.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(j["design"]["poles_achieved"][i]["abs"].get<double>(),
                j["design"]["poles_requested"][i]["abs"].get<double>(), 1e-9);
  }
  const std::string page = read_file(path("d.html"));
  EXPECT_NE(page.find("\"previous\""), std::string::npos);
  EXPECT_NE(page.find("vsibench gain design"), std::string::npos);
  EXPECT_NE(r.out.find("report: d.html"), std::string::npos) << r.out;
}

TEST_F(LoopCommands, AnalyseWritesAReportPage) {
  const Result r = run("analyse --report loop.html");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string page = read_file(path("loop.html"));
  EXPECT_NE(page.find("uPlot"), std::string::npos);
  EXPECT_NE(page.find("\"operating_points\""), std::string::npos);
  EXPECT_EQ(page.find("<script src"), std::string::npos);  // everything inlined
}

// Every run says before it starts when the model predicts an unstable loop,
// runs anyway, and puts the prediction into its JSON.
TEST_F(LoopCommands, EveryRunCarriesThePrediction) {
  Result r = run("--no-report --json f.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  Json j = Json::parse(read_file(path("f.json")));
  EXPECT_TRUE(j["loop"]["stable"].get<bool>());
  EXPECT_NEAR(j["loop"]["spectral_radius"].get<double>(), 0.794136, 1e-6);  // the loaded point

  write("l400.toml", "[filter]\nL = 400e-6\n");
  r = run("--scenario l400.toml --no-report --json f.json");
  EXPECT_EQ(r.code, 1) << r.err;  // the run goes ahead and fails as before
  const std::string first = r.err.substr(0, r.err.find('\n'));
  EXPECT_EQ(first,
            "vsibench: warning: the loop model predicts an unstable loop from 0 s: load open, vdc "
            "400 V (and 1 more operating point): spectral radius 1.1177; see vsibench analyse "
            "--scenario l400.toml");
  EXPECT_NE(r.err.find("the loop lost control: unk = "), std::string::npos) << r.err;
  j = Json::parse(read_file(path("f.json")));
  EXPECT_FALSE(j["loop"]["stable"].get<bool>());
  EXPECT_NEAR(j["loop"]["spectral_radius"].get<double>(), 1.118792, 1e-6);

  // The ngspice engine gets the same line first and the same prediction in
  // its JSON (10 ms, too short to blow up).
  write("l400short.toml", "events = []\n[run]\nduration = 0.01\n[filter]\nL = 400e-6\n");
  r =
      run("--engine ngspice --scenario l400short.toml --ngspice-log ng.log --no-report "
          "--json f.json");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "vsibench: warning: the loop model predicts an unstable loop from 0 s: load open, vdc "
            "400 V: spectral radius 1.1177; see vsibench analyse --scenario l400short.toml");
  j = Json::parse(read_file(path("f.json")));
  EXPECT_EQ(j["run"]["engine"], "ngspice");
  EXPECT_FALSE(j["loop"]["stable"].get<bool>());
  EXPECT_NEAR(j["loop"]["spectral_radius"].get<double>(), 1.117671, 1e-6);
}

// The gains designed for a 400 µH filter, where the block's own fail, run
// through each FMU with the [block] section `design --toml` writes: the run
// predicts a stable loop, stays finite and regulates both steady windows.
TEST_F(LoopCommands, DesignedGainsRunThroughTheFmu) {
  const std::string filter = "[filter]\nL = 400e-6\n";
  write("l400.toml", filter);
  Result r = run("design --scenario l400.toml --toml block.toml");
  ASSERT_EQ(r.code, 0) << r.err;
  // TOML lets a table be defined only once, so the filter section is written here and block.toml
  // must not bring one of its own. The design step has to come first, as it makes that file.
  write("run.toml", filter + "\n" + read_file(path("block.toml")));
  for (const char* fmu : {VSI_FMU3, VSI_FMU2}) {
    r = run(std::string("--scenario run.toml --fmu '") + fmu + "' --no-report --json f.json");
    ASSERT_EQ(r.code, 0) << fmu << "\n" << r.err;
    EXPECT_EQ(r.err.find("warning: the loop model"), std::string::npos) << r.err;
    const Json j = Json::parse(read_file(path("f.json")));
    EXPECT_TRUE(j["loop"]["stable"].get<bool>());
    EXPECT_FALSE(j["failed"].get<bool>());
    ASSERT_EQ(j["windows"].size(), 2u);
    for (const Json& w : j["windows"]) {
      EXPECT_LT(std::fabs(w["amplitude_error_pct"].get<double>()), 2.0) << fmu << " " << w.dump();
      EXPECT_LT(w["thd_pct"].get<double>(), 3.0) << fmu << " " << w.dump();
    }
  }
  // The block's own gains on the same filter, through the FMU: predicted
  // unstable, and the run fails.
  r = run(std::string("--scenario l400.toml --fmu '") + VSI_FMU3 + "' --no-report");
  // l400.toml differs from run.toml only in lacking the text of block.toml, so the designed gains
  // alone account for the change from exit code 0 to 1.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("warning: the loop model predicts an unstable loop"), std::string::npos)
      << r.err;
}

// Gains designed for 180 µH, 47 µF, 20 kHz and 350 V near the edges of that filter's
// tolerances. The loop model calls 216 µH stable (spectral radius 0.91) but predicts a peak
// control action beyond the bridge's |unk| = 1: analyse exits 4 and says it saturates. At
// 220 µH the bench run loses control (its action winds up past |unk| = 10 while every sample
// is still finite): the run fails with exit 1, the figures after the failure null. (Nearer the
// boundary, 212 to 216 µH, whether a run collapses within 0.3 s depends on the last bits of its
// ripple; from 218 µH on every run tried does.)
TEST_F(LoopCommands, SaturatingLoopIsNotRegulatingAndARunThatLosesControlFails) {
  const std::string stage = "[inverter]\nvdc = 350.0\nfs = 20e3\n";
  write("base.toml", stage + "[filter]\nL = 180e-6\nC = 47e-6\n");
  Result r = run("design --scenario base.toml --toml block.toml");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string block = read_file(path("block.toml"));

  // The design point itself: regulating, but short of the default headroom (0.05).
  write("d180.toml", read_file(path("base.toml")) + block);
  r = run("analyse --scenario d180.toml --json a.json");
  EXPECT_EQ(r.code, 0) << r.err;
  Json j = Json::parse(read_file(path("a.json")));
  EXPECT_TRUE(j["regulating"].get<bool>());
  EXPECT_GT(j["peak_unk"].get<double>(), 0.95);
  EXPECT_LT(j["peak_unk"].get<double>(), 1.0);
  r = run("--scenario d180.toml --fmu '" + std::string(VSI_FMU3) + "' --no-report --json f.json");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the loop model predicts little headroom"), std::string::npos)
      << r.err;
  j = Json::parse(read_file(path("f.json")));
  EXPECT_EQ(j["verdict"], "none");  // no limits: nothing passed or failed
  // The bench's own peak |unk| next to the prediction.
  const double bench_peak =
      std::fmax(std::fabs(j["unk"]["min"].get<double>()), j["unk"]["max"].get<double>());
  EXPECT_NEAR(j["loop"]["peak_unk"].get<double>(), bench_peak, 0.02);

  write("l216.toml", stage + "[filter]\nL = 216e-6\nC = 47e-6\n" + block);
  r = run("analyse --scenario l216.toml --json a.json");
  EXPECT_EQ(r.code, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("the loop model predicts a saturating loop"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("SATURATING"), std::string::npos) << r.out;
  j = Json::parse(read_file(path("a.json")));
  EXPECT_TRUE(j["stable"].get<bool>());
  EXPECT_LT(j["spectral_radius"].get<double>(), 0.92);
  EXPECT_TRUE(j["saturating"].get<bool>());
  EXPECT_FALSE(j["regulating"].get<bool>());
  EXPECT_GE(j["peak_unk"].get<double>(), 1.0);

  write("l220.toml", stage + "[filter]\nL = 220e-6\nC = 47e-6\n" + block);
  r = run("--scenario l220.toml --fmu '" + std::string(VSI_FMU3) + "' --no-report --json f.json");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("warning: the loop model predicts a saturating loop"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the run failed: the loop lost control: unk = "), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("RUN FAILED: the loop lost control"), std::string::npos) << r.out;
  j = Json::parse(read_file(path("f.json")));
  EXPECT_TRUE(j["failed"].get<bool>());
  EXPECT_EQ(j["verdict"], "run failed");
  EXPECT_EQ(j["non_finite"]["signals"], Json::array({"unk"}));
  const double lost = j["non_finite"]["from_s"].get<double>();
  EXPECT_GT(lost, 0.12);  // after the soft start
  EXPECT_TRUE(j["unk"]["max"].is_null());
  EXPECT_TRUE(j["windows"].back()["amplitude_v"].is_null());
  EXPECT_TRUE(j["loop"]["saturating"].get<bool>());

  // With the bound loosened to the largest double the same run goes on until uk is no longer
  // finite, later.
  write("loose.toml",
        read_file(path("l220.toml")) + "[metrics]\nunk_bound = 1.7976931348623157e308\n");
  r = run("--scenario loose.toml --fmu '" + std::string(VSI_FMU3) + "' --no-report --json f.json");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("not finite from t = "), std::string::npos) << r.err;
  j = Json::parse(read_file(path("f.json")));
  EXPECT_GT(j["non_finite"]["from_s"].get<double>(), lost);
}

}  // namespace
