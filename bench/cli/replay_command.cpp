// `vsibench replay`: each row of an input CSV becomes one call of a fresh
// block, each call's outputs one row of the output CSV.
#include <cstdio>
#include <memory>

#include "bench/cli/command.h"
#include "bench/files/input_file.h"
#include "bench/files/run_files.h"
#include "bench/output/output_file.h"
#include "bench/replay/replay.h"
#include "bench/run/bench_block.h"

namespace vsi::bench::cli {
namespace {

struct ReplayArgs {
  std::string inputs_file, out_file, library = VSI_DEFAULT_BLOCK_LIBRARY, fmu;
};

int replay_command(const ReplayArgs& a) {
  files::check_run_files({{"the input file", a.inputs_file},
                          {"the block library", a.library},
                          {"the FMU given with --fmu", a.fmu}},
                         {{"--out", a.out_file}});
  files::InputStream in(a.inputs_file, "input file");
  BenchBlock block({a.library, a.fmu}, nullptr);
  OutputFile out(a.out_file);
  const std::uint64_t calls = replay(in, a.inputs_file, block.handle(), out);
  block.check_steps();
  out.commit();
  std::fprintf(stderr, "vsibench: replayed %llu calls into %s\n",
               static_cast<unsigned long long>(calls), a.out_file.c_str());
  return 0;
}

}  // namespace

Command add_replay_command(CLI::App& app) {
  auto a = std::make_shared<ReplayArgs>();
  CLI::App* rep = app.add_subcommand(
      "replay", "feed recorded inputs (columns t, dt, in0..in5) to the block, write its outputs");
  rep->add_option("--inputs", a->inputs_file, "input CSV: t, dt, in0 .. in5 per row")->required();
  rep->add_option("--out", a->out_file, "output CSV: t, PWM1, PWM2, uk, rd, vk, ek per row")
      ->required();
  CLI::Option* library_opt =
      rep->add_option("--library", a->library, "block library exporting simuser")
          ->capture_default_str();
  rep->add_option("--fmu", a->fmu, "feed an FMU's block (FMI 3.0 or 2.0) instead of a library")
      ->excludes(library_opt);
  return {rep, [a] { return replay_command(*a); }};
}

}  // namespace vsi::bench::cli
