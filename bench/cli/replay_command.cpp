// `vsibench replay`: each row of an input CSV becomes one call of a fresh
// block, each call's outputs one row of the output CSV.
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/cli/command.h"
#include "bench/files/input_file.h"
#include "bench/files/run_files.h"
#include "bench/output/output_file.h"
#include "bench/replay/replay.h"
#include "bench/run/bench_block.h"
#include "bench/run/supervised_block.h"
#include "bench/text/printable.h"

namespace vsi::bench::cli {
namespace {

struct ReplayArgs {
  std::string inputs_file, out_file, library = default_block_library(), fmu;
  double block_timeout_s = 10.0;
};

int replay_command(const ReplayArgs& a) {
  files::check_run_files({{"the input file", a.inputs_file},
                          {"the block library", a.library},
                          {"the FMU given with --fmu", a.fmu}},
                         {{"--out", a.out_file}});
  files::InputStream in(a.inputs_file, "input file");
  OutputFile out(a.out_file);
  // The block runs in a supervised child: its output comes back in pieces ('o'), then the
  // number of calls ('n').
  std::uint64_t calls = 0;
  auto work = [&](host::BlockHandle block, supervise::Child& child) {
    std::string piece;
    const std::uint64_t n = replay(in, a.inputs_file, block, [&](std::string_view bytes) {
      piece.assign(1, 'o').append(bytes);
      child.send(piece);
      child.progress().beats.fetch_add(1);
    });
    piece.assign(1, 'n').append(reinterpret_cast<const char*>(&n), sizeof n);
    child.send(piece);
  };
  auto receive = [&](std::string_view msg, void*) {
    if (!msg.empty() && msg[0] == 'o') out.write(msg.substr(1));
    if (msg.size() == 1 + sizeof calls && msg[0] == 'n') std::memcpy(&calls, msg.data() + 1, 8);
  };
  BlockSupervision how;
  how.timeout_s = a.block_timeout_s;
  how.what = "replay";
  run_block_supervised({a.library, a.fmu}, nullptr, work, receive, how);
  out.commit();
  std::fprintf(stderr, "vsibench: replayed %llu calls into %s\n",
               static_cast<unsigned long long>(calls), printable_name(a.out_file).c_str());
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
  rep->add_option("--block-timeout", a->block_timeout_s,
                  "seconds without progress after which the block counts as hung; 0 waits for "
                  "ever")
      ->capture_default_str()
      ->check(seconds_option());
  return {rep, [a] { return replay_command(*a); }};
}

}  // namespace vsi::bench::cli
