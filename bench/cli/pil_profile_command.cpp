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
  // --pil-image, --gains and --block-timeout, as a run's; each target's block takes them.
  BlockSource block;
};

// One target of the profile: its firmware image and the scenario with the
// parameters that image holds.
struct ProfiledTarget {
  std::string name, image;
  Scenario sc;
};

int profile_command(const CLI::App& app, const ProfileArgs& a) {
  const Scenario base =
      a.scenario_file.empty() ? default_scenario() : load_scenario(a.scenario_file);
  std::vector<std::string> names = a.targets;
  if (names.empty()) {
    for (const host::PilTarget& t : host::kPilTargets) names.emplace_back(t.name);
  }
  if (app.count("--pil-image") != 0) {
    if (a.block.pil_image.empty()) throw BadInput("--pil-image: empty file name");
    if (names.size() != 1) {
      throw BadInput("--pil-image is the image of one target: give it with one --target");
    }
  }
  if (app.count("--gains") != 0 && a.block.pil_gains.empty())
    throw BadInput("--gains: empty file name");
  // Every target is known, and its image's parameters read (a [block] section checked
  // against them as a run checks it), before anything is printed.
  std::vector<ProfiledTarget> targets;
  for (const std::string& name : names) {
    BlockSource source = a.block;
    source.pil = name;
    ProfiledTarget t{name, pil_image_of(source), base};  // BadInput for an unknown target
    targets.push_back(std::move(t));
  }
  // The firmware images, the design and the counting plugin are inputs no output may replace.
  Preflight files(app);
  files.input("--scenario", "the scenario", a.scenario_file)
      .input("--gains", "the design given with --gains", a.block.pil_gains)
      .input("--target", "the counting plugin", host::count_plugin_file())
      .output("--json", a.json_file);
  for (const ProfiledTarget& t : targets) {
    files.input(a.block.pil_image.empty() ? "--target" : "--pil-image",
                "the firmware image of " + t.name, t.image);
  }
  files.check();
  for (ProfiledTarget& t : targets) {
    BlockSource source = a.block;
    source.pil = t.name;
    source.pil_image = t.image;
    t.sc.instance = firmware_parameters(source, &t.sc);
  }
  // Ctrl-C and SIGTERM stop the profile at its next call (bench/pil/profile.cpp).
  supervise::catch_interrupts();
  std::unique_ptr<OutputFile> json;
  if (!a.json_file.empty()) json = std::make_unique<OutputFile>(a.json_file);

  nlohmann::json doc = {{"scenario", base.source}, {"targets", nlohmann::json::array()}};
  std::printf("firmware budget of the block, scenario %s (%llu calls of dt = %g s, fs = %g Hz)\n",
              printable_name(base.source).c_str(),
              static_cast<unsigned long long>(step_count(base)), base.dt, base.fs);
  bool same_bits = true;
  for (const ProfiledTarget& t : targets) {
    std::fprintf(stderr, "vsibench: profiling the block on %s ...\n", t.name.c_str());
    const pil::TargetBudget b =
        pil::profile_target(t.sc, *host::find_pil_target(t.name), t.image, a.block.timeout_s);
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
    return fail(kExitRunFailed,
                "the block's outputs on a target differ from those of the block core with the "
                "image's parameters");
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
  CLI::Option* image =
      cmd->add_option("--pil-image", a->block.pil_image,
                      "with one --target: this firmware image instead of the build's");
  cmd->add_option("--gains", a->block.pil_gains,
                  "the firmware images the build made with this design (the [block] TOML of "
                  "vsibench design --toml, built by ./vsi build --gains FILE)")
      ->excludes(image);
  cmd->add_option("--block-timeout", a->block.timeout_s,
                  "seconds the target may take to start and to answer each call")
      ->capture_default_str()
      ->check(seconds_option());
  return {cmd, [cmd, a] { return profile_command(*cmd, *a); }};
}

}  // namespace vsi::bench::cli
