// vsibench: hosts a block library in a simulated inverter and reports how
// well it regulates; `vsibench replay` feeds recorded inputs to a block.
//
// Exit codes: 0 success, 1 the run failed (I/O, engine), 2 bad input
// (arguments, scenario, block library, replay rows).
#include "bench/cli/command.h"
#include "bench/output/output_file.h"
#include "vsi/version.h"

int main(int argc, char** argv) {
  using namespace vsi::bench::cli;
  vsi::bench::report_file_size_errors();
  CLI::App app{
      "Hosts a controller block library in a simulated single-phase inverter (full bridge, LC "
      "filter, resistive load), calls it once per step as a circuit simulator does, and reports "
      "how well it regulates the output voltage."};
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", "vsibench " VSI_SERVO_VERSION, "print the version and exit");

  const Command commands[] = {
      add_run_command(app),     // vsibench [OPTIONS]: one run of a scenario
      add_replay_command(app),  // vsibench replay: recorded inputs through a block
      add_sweep_command(app),   // vsibench sweep: many runs of a sweep file, or a shard of them
      add_sweep_merge_command(app),  // vsibench sweep-merge: the shards' parts into one result
      add_analyse_command(app),      // vsibench analyse: the loop model of a scenario
      add_design_command(app),       // vsibench design: gains by pole placement
      add_pil_profile_command(app),  // vsibench pil-profile: the firmware budget on the targets
  };
  return execute(app, argc, argv, commands);
}
