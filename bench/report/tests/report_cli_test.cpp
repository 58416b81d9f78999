// The report as vsibench writes it: by default, beside other outputs, and
// never in part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bench/testing/command.h"

namespace {

namespace fs = std::filesystem;

using vsi::testing_support::read_file;

// The JSON block the page carries.
nlohmann::json page_data(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"vsi-data\">";
  const std::size_t from = page.find(open);
  if (from == std::string::npos) return {};
  const std::size_t start = from + open.size();
  return nlohmann::json::parse(page.substr(start, page.find("</script>", start) - start));
}

class ReportCli : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = vsi::testing_support::make_scratch_dir("report_cli");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  using Result = vsi::testing_support::CommandResult;
  // Runs vsibench in the test's own directory.
  Result run(const std::string& args) const {
    std::string command = "'";
    command += VSIBENCH;
    command += "' ";
    command += args;
    return vsi::testing_support::run_in(dir_.string(), command);
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(ReportCli, TheDefaultRunWritesAReportWithTheRunsFigures) {
  const Result r = run("--json f.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("report: vsibench-report.html\n"), std::string::npos) << r.out;
  const fs::path page = dir_ / "vsibench-report.html";
  ASSERT_TRUE(fs::exists(page));
  EXPECT_LT(fs::file_size(page), 20u * 1000 * 1000);
  EXPECT_EQ(entries(), 2u);  // the page and the figures, no temporary file

  const std::string html = read_file(page);
  EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
  const nlohmann::json data = page_data(html);
  // The same figures as --json, and the default scenario with its event.
  EXPECT_EQ(data.at("figures"), nlohmann::json::parse(read_file(dir_ / "f.json")));
  EXPECT_EQ(data.at("scenario").at("source"), "built-in default");
  EXPECT_NE(data.at("scenario").at("toml").get<std::string>().find("load_R = 4.84"),
            std::string::npos);
  ASSERT_EQ(data.at("events").size(), 1u);
  EXPECT_DOUBLE_EQ(data.at("events")[0].at("time").get<double>(), 0.2);
  // Both steady windows have their spectrum, with the fundamental near 311 V.
  ASSERT_EQ(data.at("steady").size(), 2u);
  for (const auto& w : data.at("steady")) {
    ASSERT_EQ(w.at("harmonics_v").size(), 50u);
    EXPECT_NEAR(w.at("harmonics_v")[0].get<double>(), 311.0, 0.02 * 311.0);
  }
  // Full resolution over the steady windows and after the event, within
  // the run; the overview covers the whole run.
  double full = 0.0;
  for (const auto& w : data.at("windows")) full += w.at("n").get<double>();
  EXPECT_GE(full, 2 * 20000 + 40000 - 20000);  // the window before the event overlaps it
  EXPECT_EQ(data.at("overview").at("start").size(), 2000u);
}

// Two events that take effect within one step share one steady window: the
// page shows it once, with one spectrum, and numbers the windows as the
// figures do.
TEST_F(ReportCli, TwoEventsWithinOneStepShowTheirWindowOnce) {
  std::ofstream(dir_ / "two.toml") << "events = [{ time = 0.0500001, load_R = 10.0 },\n"
                                      "          { time = 0.0500002, amplitude = 250.0 }]\n"
                                      "[run]\nduration = 0.1\n";
  const Result r = run("--scenario two.toml --report two.html");
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json data = page_data(read_file(dir_ / "two.html"));
  ASSERT_EQ(data.at("steady").size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& w = data.at("steady")[i];
    EXPECT_EQ(w.at("label"), "steady window " + std::to_string(i + 1));
    EXPECT_EQ(w.at("harmonics_v").size(), 50u);
    EXPECT_EQ(w.at("harmonics_v")[0], data.at("figures").at("windows")[i].at("amplitude_v"));
  }
  std::string labels;
  for (const auto& w : data.at("windows")) labels += w.at("label").get<std::string>() + ";";
  EXPECT_EQ(labels.find("steady window 3"), std::string::npos) << labels;
}

TEST_F(ReportCli, OtherPathsNoReportAndFailuresLeaveNoPage) {
  // --report chooses the file and the printed path.
  Result r = run("--report run.html");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("report: run.html\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "run.html"));
  fs::remove(dir_ / "run.html");

  r = run("--no-report");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("report:"), std::string::npos) << r.out;
  EXPECT_EQ(entries(), 0u);

  // A directory that does not exist fails before the run, naming the path,
  // and no other output appears either.
  r = run("--json f.json --report missing/run.html");
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("missing/run.html"), std::string::npos) << r.err;
  EXPECT_EQ(entries(), 0u);

  // A run that fails leaves no page behind.
  r = run("--library no-such-block.so");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
