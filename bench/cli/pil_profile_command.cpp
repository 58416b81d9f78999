// `vsibench pil-profile`: the firmware budget of the block on each PIL
// target (instructions per call by kind, code, data and stack, and what they
// mean at the target's clock), on stdout and optionally as JSON.
#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "bench/cli/command.h"
#include "bench/cli/preflight.h"
#include "bench/errors/errors.h"
#include "bench/output/output_file.h"
#include "bench/pil/profile.h"
#include "bench/run/bench_block.h"
#include "bench/scenario/scenario.h"
#include "bench/supervise/supervise.h"
#include "bench/text/json_text.h"
#include "bench/text/printable.h"
#include "host/pil/pil_files.h"
#include "host/pil/targets.h"

namespace vsi::bench::cli {
namespace {

struct ProfileArgs {
  std::vector<std::string> targets;
  std::string scenario_file, json_file;
  double timeout_s = 10.0;
};

int profile_command(const CLI::App& app, const ProfileArgs& a) {
  const Scenario sc = a.scenario_file.empty() ? default_scenario() : load_scenario(a.scenario_file);
  std::vector<std::string> names = a.targets;
  if (names.empty()) {
    for (const host::PilTarget& t : host::kPilTargets) names.emplace_back(t.name);
  }
  // Every target is known before anything is printed.
  std::vector<std::string> images;
  for (const std::string& name : names) {
    BlockSource source;
    source.pil = name;
    images.push_back(pil_image_of(source));  // BadInput for an unknown target
  }
  // The firmware images and the counting plugin are inputs no output may replace.
  Preflight files(app);
  files.input("--scenario", "the scenario", a.scenario_file)
      .input("--target", "the counting plugin", host::count_plugin_file())
      .output("--json", a.json_file);
  for (std::size_t i = 0; i < names.size(); ++i) {
    files.input("--target", "the firmware image of " + names[i], images[i]);
  }
  files.check();
  // Ctrl-C and SIGTERM stop the profile at its next call (bench/pil/profile.cpp).
  supervise::catch_interrupts();
  std::unique_ptr<OutputFile> json;
  if (!a.json_file.empty()) json = std::make_unique<OutputFile>(a.json_file);

  nlohmann::json doc = {{"scenario", sc.source}, {"targets", nlohmann::json::array()}};
  std::printf("firmware budget of the block, scenario %s (%llu calls of dt = %g s, fs = %g Hz)\n",
              printable_name(sc.source).c_str(), static_cast<unsigned long long>(step_count(sc)),
              sc.dt, sc.fs);
  bool same_bits = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::string& image = images[i];
    std::fprintf(stderr, "vsibench: profiling the block on %s ...\n", name.c_str());
    const pil::TargetBudget b =
        pil::profile_target(sc, *host::find_pil_target(name), image, a.timeout_s);
    std::fputs(budget_table(b).c_str(), stdout);
    doc["targets"].push_back(pil::budget_json(b));
    same_bits = same_bits && b.differing_calls == 0;
  }
  if (json) {
    json->write(json_text(doc, 2) + "\n");
    json->commit();
    std::printf("budget: %s\n", a.json_file.c_str());
  }
  if (!same_bits)
    return fail(kExitRunFailed, "the block's outputs on a target differ from the library's");
  return 0;
}

}  // namespace

Command add_pil_profile_command(CLI::App& app) {
  auto a = std::make_shared<ProfileArgs>();
  CLI::App* cmd = app.add_subcommand(
      "pil-profile",
      "the firmware budget of the block on the PIL targets: a closed-loop run under QEMU "
      "counting the instructions of every call, by kind; code, data and stack sizes; what they "
      "mean at the target's clock against the call and carrier periods");
  cmd->add_option("--target", a->targets, "a PIL target (m7, m4); default: every target");
  cmd->add_option("--scenario", a->scenario_file,
                  "TOML scenario file (default: the built-in scenario)");
  cmd->add_option("--json", a->json_file, "write the budget to this JSON file");
  cmd->add_option("--block-timeout", a->timeout_s,
                  "seconds the target may take to start and to answer each call")
      ->capture_default_str()
      ->check(seconds_option());
  return {cmd, [cmd, a] { return profile_command(*cmd, *a); }};
}

}  // namespace vsi::bench::cli
