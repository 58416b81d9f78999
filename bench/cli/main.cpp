// vsibench: hosts a block library in a simulated inverter and reports how
// well it regulates; `vsibench replay` feeds recorded inputs to a block.
//
// Exit codes: 0 success, 1 the run failed (I/O, engine), 2 bad input
// (arguments, scenario, block library, replay rows).
#include <fmt/format.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "bench/engine/engine.h"
#include "host/loader/private_module.h"
#include "bench/ngspice/cosim.h"
#include "bench/record/csv_sink.h"
#include "bench/record/figures_output.h"
#include "bench/replay/replay.h"
#include "bench/report/report_sink.h"
#include "bench/run/run.h"
#include "bench/scenario/scenario.h"
#include "bench/text/printable.h"

namespace {

using namespace vsi::bench;

constexpr int kRunFailed = 1;
constexpr int kBadInput = 2;

// Messages quote paths, arguments and file contents as given; printable()
// keeps control bytes and invalid UTF-8 from reaching the terminal.
int fail(int code, const std::string& msg) {
  std::fprintf(stderr, "vsibench: %s\n", printable(msg, 2000).c_str());
  return code;
}

// Whether two paths name the same file, existing or not.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(a, ea);
  const auto cb = std::filesystem::weakly_canonical(b, eb);
  if (!ea && !eb && ca == cb) return true;
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// --every N: a whole number of steps, at least 1.
bool parse_every(const std::string& text, std::uint64_t& every) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, every);
  return ec == std::errc() && p == end && every >= 1;
}

std::string engine_help() {
  std::string s = "simulation engine (default: " + std::string(kDefaultEngine) + "):";
  for (const EngineInfo& e : engines()) s += fmt::format("\n  {}: {}", e.name, e.description);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Hosts a controller block library in a simulated single-phase inverter (full bridge, LC "
      "filter, resistive load), calls it once per step as a circuit simulator does, and reports "
      "how well it regulates the output voltage."};
  app.set_help_flag("-h,--help", "print this help and exit");

  std::string scenario_file, library = VSI_DEFAULT_BLOCK_LIBRARY, engine(kDefaultEngine);
  std::string csv_file, json_file, report_file = "vsibench-report.html";
  bool no_report = false;
  std::string every_text;
  std::uint64_t every = 0;
  bool print_default = false;
  app.add_option("--scenario", scenario_file,
                 "TOML scenario file (default: the built-in scenario)");
  app.add_option("--library", library, "block library exporting simuser")->capture_default_str();
  app.add_option("--engine", engine, engine_help());
  app.add_option("--csv", csv_file, "write the waveforms to this CSV file");
  app.add_option("--every", every_text, "CSV row every N steps (default: one row per 10 us)");
  app.add_option("--json", json_file, "write the figures to this JSON file");
  CLI::Option* report_opt =
      app.add_option("--report", report_file,
                     "write the report page (figures, scenario, zoomable waveforms, spectra) to "
                     "this HTML file")
          ->capture_default_str();
  app.add_flag("--no-report", no_report, "write no report page")->excludes(report_opt);
  app.add_flag("--print-default", print_default, "print the default scenario as TOML and exit");
  EngineOptions engine_options;
  engine_options.log_path = "ngspice.log";
  app.add_option("--netlist", engine_options.netlist,
                 "with --engine ngspice: the power stage's netlist, a file or a shipped one "
                 "(default, rectifier); default: default");
  app.add_option("--ngspice-log", engine_options.log_path,
                 "with --engine ngspice: where ngspice's console output goes")
      ->capture_default_str();
  app.add_flag("--verbose", engine_options.verbose,
               "with --engine ngspice: show ngspice's console output on stderr too");

  CLI::App* rep = app.add_subcommand(
      "replay", "feed recorded inputs (columns t, dt, in0..in5) to the block, write its outputs");
  std::string inputs_file, out_file;
  rep->add_option("--inputs", inputs_file, "input CSV: t, dt, in0 .. in5 per row")->required();
  rep->add_option("--out", out_file, "output CSV: t, PWM1, PWM2, uk, rd, vk, ek per row")
      ->required();
  rep->add_option("--library", library, "block library exporting simuser")->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fail(kBadInput, e.what());
    std::fputs("Run with --help for more information.\n", stderr);
    return kBadInput;
  }

  try {
    if (rep->parsed()) {
      std::error_code ec;
      if (std::filesystem::is_directory(inputs_file, ec)) {
        return fail(kBadInput, "input file '" + inputs_file + "' is a directory");
      }
      if (same_file(inputs_file, out_file)) {
        return fail(kBadInput, "--out '" + out_file + "' is the input file; name another file");
      }
      std::ifstream in(inputs_file, std::ios::binary);
      if (!in) return fail(kBadInput, "cannot read input file '" + inputs_file + "'");
      const vsi::host::PrivateModule block(library);
      OutputFile out(out_file);
      const std::uint64_t calls = replay(in, inputs_file, vsi::host::BlockHandle::of(block), out);
      out.commit();
      std::fprintf(stderr, "vsibench: replayed %llu calls into %s\n",
                   static_cast<unsigned long long>(calls), out_file.c_str());
      return 0;
    }

    if (print_default) {
      std::fputs(default_scenario_toml().c_str(), stdout);
      return 0;
    }

    if (app.count("--every") != 0 && !parse_every(every_text, every)) {
      return fail(kBadInput, "--every must be a whole number of steps, at least 1, got '" +
                                 printable(every_text) + "'");
    }
    if (app.count("--csv") != 0 && csv_file.empty()) {
      return fail(kBadInput, "--csv: empty file name");
    }
    if (app.count("--json") != 0 && json_file.empty()) {
      return fail(kBadInput, "--json: empty file name");
    }
    if (app.count("--report") != 0 && report_file.empty()) {
      return fail(kBadInput, "--report: empty file name");
    }
    // Two outputs into one file: the later would silently replace the other.
    if (app.count("--ngspice-log") != 0 && engine_options.log_path.empty()) {
      return fail(kBadInput, "--ngspice-log: empty file name");
    }
    const std::pair<const char*, std::string> outputs[] = {
        {"--csv", csv_file},
        {"--json", json_file},
        {"--report", no_report ? "" : report_file},
        {"--ngspice-log", engine == "ngspice" ? engine_options.log_path : ""}};
    for (std::size_t a = 0; a < std::size(outputs); ++a) {
      for (std::size_t b = a + 1; b < std::size(outputs); ++b) {
        const auto& [name_a, file_a] = outputs[a];
        const auto& [name_b, file_b] = outputs[b];
        if (!file_a.empty() && !file_b.empty() && same_file(file_a, file_b)) {
          return fail(kBadInput, std::string(name_a) + " and " + name_b + " name the same file '" +
                                     file_a + "'");
        }
      }
    }
    if (app.count("--scenario") != 0 && scenario_file.empty()) {
      return fail(kBadInput, "--scenario: empty file name");
    }
    const Scenario sc = scenario_file.empty() ? default_scenario() : load_scenario(scenario_file);
    if (every == 0) {
      // One row per 10 us, and at least one row per run.
      const double steps = static_cast<double>(step_count(sc));
      every =
          static_cast<std::uint64_t>(std::fmin(steps, std::fmax(1.0, std::round(10e-6 / sc.dt))));
    }

    std::vector<std::unique_ptr<Sink>> owned;
    if (!csv_file.empty()) owned.push_back(std::make_unique<CsvSink>(csv_file, every));
    if (!json_file.empty()) owned.push_back(std::make_unique<JsonSink>(json_file));
    if (!no_report) owned.push_back(std::make_unique<ReportSink>(report_file));
    owned.push_back(std::make_unique<ProgressSink>());
    RunOptions opt;
    opt.library = library;
    opt.engine = engine;
    for (auto& s : owned) opt.sinks.push_back(s.get());

    if (engine != "ngspice") {
      for (const char* flag : {"--netlist", "--ngspice-log"}) {
        if (app.count(flag) != 0) {
          return fail(kBadInput, std::string(flag) + " works only with --engine ngspice");
        }
      }
    }
    opt.engine_options = engine_options;

    // Unknown engines, unusable netlists and unloadable libraries are bad input.
    try {
      static_cast<void>(make_engine(engine, engine_options));
    } catch (const EngineError& e) {
      return fail(kBadInput, e.what());
    }
    Figures fig;
    try {
      fig = run_bench(sc, opt);
    } catch (const vsi::host::LoadError& e) {
      return fail(kBadInput, e.what());
    }
    std::fputs(figures_table(fig).c_str(), stdout);
    if (!csv_file.empty())
      std::printf("waveforms: %s (every %llu steps)\n", csv_file.c_str(),
                  static_cast<unsigned long long>(every));
    if (!json_file.empty()) std::printf("figures: %s\n", json_file.c_str());
    if (!no_report) std::printf("report: %s\n", report_file.c_str());
    if (engine == "ngspice" && !engine_options.log_path.empty()) {
      std::printf("ngspice's output: %s\n", engine_options.log_path.c_str());
    }
    if (fig.failed) return fail(kRunFailed, "the run failed: " + fig.failure);
    return 0;
  } catch (const ScenarioError& e) {
    return fail(kBadInput, e.what());
  } catch (const vsi::ngspice::NetlistError& e) {
    return fail(kBadInput, e.what());
  } catch (const ReplayError& e) {
    return fail(kBadInput, e.what());
  } catch (const vsi::host::LoadError& e) {
    return fail(kBadInput, e.what());
  } catch (const std::exception& e) {
    return fail(kRunFailed, e.what());
  }
}
