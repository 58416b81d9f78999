// The subcommands of vsibench. Each lives in a file of its own and adds
// itself with one function that declares its options on the application
// (or on a subcommand of it) and returns what runs it once parsed; main()
// lists those functions. A command reports failure by throwing BadInput
// (exit 2) or RunFailed (exit 1), or returns its exit code.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vsi::bench::cli {

struct Command {
  // Where its options were declared: a subcommand, or the application
  // itself for the command that runs when no subcommand is given.
  CLI::App* app = nullptr;
  std::function<int()> run;
};

// `vsibench [OPTIONS]`: one run of a scenario (run_command.cpp).
Command add_run_command(CLI::App& app);
// `vsibench replay`: recorded inputs fed to a block (replay_command.cpp).
Command add_replay_command(CLI::App& app);
// `vsibench analyse`: the loop model of a scenario (analyse_command.cpp).
Command add_analyse_command(CLI::App& app);
// `vsibench design`: gains by pole placement (design_command.cpp).
Command add_design_command(CLI::App& app);

// `vsibench pil-profile`: the firmware budget on the PIL targets (pil_profile_command.cpp).
Command add_pil_profile_command(CLI::App& app);

// `vsibench sweep`: the runs of a sweep file (sweep_command.cpp).
Command add_sweep_command(CLI::App& app);
// `vsibench sweep-merge`: a sharded sweep's parts merged (sweep_command.cpp).
Command add_sweep_merge_command(CLI::App& app);

// Parses the command line and runs the command it names: the first of
// `commands` whose subcommand was given, else the one declared on `app`.
// Prints errors as "vsibench: MESSAGE" and returns the exit code.
int execute(CLI::App& app, int argc, char** argv, std::span<const Command> commands);

// The check of an option that takes seconds (--block-timeout): a finite number, at least 0.
// CLI11's own number checks let "nan" through, which no comparison ever refuses.
const CLI::Validator& seconds_option();

// The block library a command takes without --library: the libvsi_servo.so
// beside this vsibench, as in the release bundle, else the one of the build
// that made it.
std::string default_block_library();

// The message as vsibench prints it on stderr; returns `code`.
int fail(int code, const std::string& msg);

}  // namespace vsi::bench::cli
