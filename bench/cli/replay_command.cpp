// `vsibench replay`: each row of an input CSV becomes one call of a fresh
// block, each call's outputs one row of the output CSV.
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/cli/block_options.h"
#include "bench/cli/command.h"
#include "bench/cli/preflight.h"
#include "bench/files/input_file.h"
#include "bench/output/output_file.h"
#include "bench/replay/replay.h"
#include "bench/run/bench_block.h"
#include "bench/run/supervised_block.h"
#include "bench/text/printable.h"

namespace vsi::bench::cli {
namespace {

// The constructor fills in the default library before the options are bound, so
// capture_default_str on --library shows that value in the help and a replay without --library
// uses it.
struct ReplayArgs {
  std::string inputs_file, out_file;
  BlockSource block;
  ReplayArgs() { block.library = default_block_library(); }
};

// Returns 0 when the input has no recorded outputs or all of them match, and kExitRunFailed when
// at least one call differs. The output file is committed before that verdict, so a mismatch still
// leaves the replayed rows to look at.
int replay_command(const CLI::App& app, const ReplayArgs& a) {
  Preflight(app)
      .input("--inputs", "the input file", a.inputs_file)
      .block(a.block)
      .output("--out", a.out_file)
      .check();
  files::InputStream in(a.inputs_file, "input file");
  OutputFile out(a.out_file);
  // The block runs in a supervised child: its output comes back in pieces ('o'), then the
  // number of calls ('n'), and for a trace with the recorded outputs the calls whose outputs
  // differ from them ('d') and the first difference ('f').
  ReplayResult result;
  // Reads the rows and drives the block on the child's side. Its local `r` reaches the parent's
  // `result` only through the messages sent here.
  auto work = [&](host::BlockHandle block, supervise::Child& child) {
    std::string piece;
    const ReplayResult r = replay(in, a.inputs_file, block, [&](std::string_view bytes) {
      // The first byte is the tag that receive dispatches on; assign also clears what the previous
      // message left in the reused buffer.
      piece.assign(1, 'o').append(bytes);
      child.send(piece);
      // Each piece of output counts as progress, which is what --block-timeout measures.
      child.progress().beats.fetch_add(1);
    });
    // The count travels as its raw bytes, so with an 8-byte count the message is 9 bytes long, the
    // exact size receive asks for.
    piece.assign(1, 'n').append(reinterpret_cast<const char*>(&r.calls), sizeof r.calls);
    child.send(piece);
    if (r.compared) {
      piece.assign(1, 'd').append(reinterpret_cast<const char*>(&r.differing_calls),
                                  sizeof r.differing_calls);
      child.send(piece);
      piece.assign(1, 'f').append(r.first_difference);
      child.send(piece);
    }
  };
  // Takes the messages by tag; a count of the wrong length is ignored and leaves its field as it
  // was.
  auto receive = [&](std::string_view msg, void*) {
    if (msg.empty()) return;
    const std::size_t count = sizeof(std::uint64_t);
    if (msg[0] == 'o') out.write(msg.substr(1));
    // memcpy, since the count starts one byte into the message and may not be aligned for a direct
    // read.
    if (msg[0] == 'n' && msg.size() == 1 + count) std::memcpy(&result.calls, msg.data() + 1, count);
    if (msg[0] == 'd' && msg.size() == 1 + count) {
      // 'd' is sent only after a comparison, so its arrival alone marks the result as compared,
      // even with zero differences.
      result.compared = true;
      std::memcpy(&result.differing_calls, msg.data() + 1, count);
    }
    if (msg[0] == 'f') result.first_difference = std::string(msg.substr(1));
  };
  BlockSupervision how;
  how.timeout_s = a.block.timeout_s;
  how.what = "replay";
  run_block_supervised(a.block, nullptr, work, receive, how);
  // Reached only when the supervised run returns without throwing.
  out.commit();
  std::fprintf(stderr, "vsibench: replayed %llu calls into %s\n",
               static_cast<unsigned long long>(result.calls), printable_name(a.out_file).c_str());
  if (!result.compared) return 0;
  if (result.differing_calls == 0) {
    std::fprintf(stderr, "vsibench: every call's outputs equal the recorded ones, bit for bit\n");
    return 0;
  }
  return fail(kExitRunFailed,
              fmt::format("the outputs of {} of the {} calls differ from the recorded ones; the "
                          "first: {}",
                          result.differing_calls, result.calls, result.first_difference));
}

}  // namespace

Command add_replay_command(CLI::App& app) {
  // The options write into these fields when the command line is parsed, after this function has
  // returned; the shared pointer held by the returned lambda keeps them alive until then.
  auto a = std::make_shared<ReplayArgs>();
  CLI::App* rep = app.add_subcommand(
      "replay", "feed recorded inputs (columns t, dt, in0..in5) to the block, write its outputs");
  rep->add_option("--inputs", a->inputs_file,
                  "input CSV: t, dt, in0 .. in5 per row, or a trace (vsibench --trace) whose "
                  "recorded outputs out0 .. out5 follow, which each call is checked against")
      ->required();
  rep->add_option("--out", a->out_file, "output CSV: t, PWM1, PWM2, uk, rd, vk, ek per row")
      ->required();
  CLI::Option* library_opt =
      rep->add_option("--library", a->block.library, "block library exporting simuser")
          ->capture_default_str();
  CLI::Option* fmu_opt =
      rep->add_option("--fmu", a->block.fmu,
                      "feed an FMU's block (FMI 3.0 or 2.0) instead of a library")
          ->excludes(library_opt);
  add_pil_options(*rep, a->block, {library_opt, fmu_opt});
  rep->add_option("--block-timeout", a->block.timeout_s,
                  "seconds without progress after which the block counts as hung; 0 waits for "
                  "ever")
      ->capture_default_str()
      ->check(seconds_option());
  return {rep, [rep, a] { return replay_command(*rep, *a); }};
}

}  // namespace vsi::bench::cli
