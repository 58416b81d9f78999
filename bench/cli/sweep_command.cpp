// `vsibench sweep` and `vsibench sweep-merge`: the command-line side of bench/sweep, which only
// parses (options, the checks of inputs and outputs before any run) and hands the sweep to
// bench/sweep/session.h, which runs, continues, shards, merges and gives the verdict.
#include <fmt/format.h>

#include <charconv>
#include <thread>

#include "bench/cli/command.h"
#include "bench/cli/preflight.h"
#include "bench/engine/engine.h"
#include "bench/errors/errors.h"
#include "bench/run/supervised_block.h"
#include "bench/scenario/scenario.h"
#include "bench/sweep/block_snapshot.h"
#include "bench/sweep/plan.h"
#include "bench/sweep/result_files.h"
#include "bench/sweep/results.h"
#include "bench/sweep/runner.h"
#include "bench/sweep/session.h"

namespace vsi::bench::cli {
namespace {

// The command line of a sweep: the sweep's settings as the options fill them (the block and
// its time limit, for every run), and what only the command reads.
struct SweepArgs {
  SweepArgs() { runner.run.block.library = default_block_library(); }
  sweep::RunnerOptions runner;
  std::string file;
  std::string out_dir = "out/sweep";
  std::string jobs_text;
  std::string shard_text;
  std::string engine{kDefaultEngine};
  std::unique_ptr<EngineOptions> engine_options;  // each engine's own
  std::vector<std::string> merge;                 // --merge: the parts to merge instead of running
  std::vector<std::string> requires_;             // --require KEY=LIMIT, in order
};

struct MergeArgs {
  std::vector<std::string> parts;
  std::string out_dir = "out/sweep";
};

int merge_command(const CLI::App& app, const MergeArgs& c);

using namespace vsi::bench::sweep;

bool parse_whole(const std::string& text, std::uint64_t& v) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  return !text.empty() && ec == std::errc() && p == end;
}

// --jobs: a whole number of workers from 1 to 1024; the machine's cores when not given.
unsigned parse_jobs(const std::string& text) {
  std::uint64_t jobs = std::max(1u, std::thread::hardware_concurrency());
  if (!text.empty() && (!parse_whole(text, jobs) || jobs < 1 || jobs > 1024)) {
    throw BadInput("--jobs must be a whole number of workers from 1 to 1024, got '" + text + "'");
  }
  return static_cast<unsigned>(jobs);
}

// --shard K/N into the folder's shard (none when not given).
void parse_shard(const std::string& text, SweepFolder& folder) {
  folder.sharded = !text.empty();
  if (!folder.sharded) return;
  const auto slash = text.find('/');
  if (slash == std::string::npos || !parse_whole(text.substr(0, slash), folder.shard) ||
      !parse_whole(text.substr(slash + 1), folder.shards) || folder.shards < 1 ||
      folder.shard >= folder.shards || folder.shards > kMaxRuns) {
    throw BadInput("--shard must be K/N with 0 <= K < N (say 0/4 … 3/4), got '" + text + "'");
  }
}

// No output may replace an input or another output, checked before any run, with every output
// resolved as it will be written (the files the engine reads among the inputs: the netlist and
// every file it includes); the engine chosen into opt.run.engine, the folder's place into
// folder.dir.
void preflight(const CLI::App& app, const SweepArgs& c, const SweepFile& sw, RunnerOptions& opt,
               SweepFolder& folder) {
  const BlockSource& block = opt.run.block;
  Preflight files(app);
  files.input("file", "the sweep file", c.file)
      .input("scenario", "the base scenario", sw.scenario_path)
      .input("--library", "--library", block.fmu.empty() ? block.library : std::string())
      .input("--fmu", "--fmu", block.fmu)
      .engine(c.engine, *c.engine_options, opt.run.engine);
  folder.dir = files.outputs_in("--out", c.out_dir, folder.output_names());
  files.check();
  if (folder.sharded && folder.shards > sw.runs()) {
    throw BadInput(fmt::format("--shard {}: the sweep has only {} runs, so at most {} shards",
                               c.shard_text, sw.runs(), sw.runs()));
  }
}

int sweep_command(const CLI::App& app, const SweepArgs& c) {
  if (!c.merge.empty()) {
    if (!c.file.empty()) {
      throw BadInput(
          "sweep --merge merges the parts of a sweep already run; give it the parts, not a sweep "
          "file ('" +
          c.file + "')");
    }
    return merge_command(app, {c.merge, c.out_dir});
  }
  if (c.file.empty()) throw BadInput("sweep: a sweep file is required (or --merge PART...)");
  RunnerOptions opt = c.runner;
  opt.jobs = parse_jobs(c.jobs_text);
  SweepFolder folder{"", c.out_dir};
  parse_shard(c.shard_text, folder);
  BlockSource& block = opt.run.block;

  SweepFile sw = load_sweep(c.file);
  // Each --require replaces the base scenario's limit of its key; the limits are part of the
  // resolved sweep, so its fingerprint tells sweeps with different requirements apart.
  require_limits(sw, c.requires_);
  check_runs(sw, block.fmu.empty() ? SweptBlock::kFixedGains : SweptBlock::kTakesParameters);
  preflight(app, c, sw, opt, folder);

  // Every run uses the block as it is now: copied once, and fingerprinted from the copy.
  const std::string given = block.file();
  const BlockSnapshot snapshot(given, block.file_option());
  block.file() = snapshot.path();
  // The block loads once, in a supervised child as for a run, and says the parameters it starts
  // from: a library that crashes or exits while loading fails the sweep as it fails a run
  // (exit 1); one that cannot be loaded, or a [block] section it does not take, is bad input.
  // Every run's prediction starts from these parameters, with the run's [block] values set.
  bind_instance_parameters(block, sw.base);

  const Results meta = describe_sweep(sw, opt.run.engine, given, snapshot.digest(), c.requires_);
  return run_into(sw, meta, opt, folder);
}

int merge_command(const CLI::App& app, const MergeArgs& c) {
  Preflight files(app);
  for (const std::string& p : c.parts) files.input("parts", "a part", p);
  SweepFolder folder{"", c.out_dir};
  folder.dir = files.outputs_in("--out", c.out_dir, result_file_names());
  files.check();
  return merge_into(c.parts, folder);
}

}  // namespace

Command add_sweep_command(CLI::App& app) {
  auto c = std::make_shared<SweepArgs>();
  CLI::App* sw = app.add_subcommand(
      "sweep",
      "run a sweep file: a grid over scenario keys, a tolerance study, an ensemble per point, "
      "on all cores; results.csv, results.json and sweep.html in --out");
  sw->add_option("file", c->file, "TOML sweep file");
  sw->add_option("--jobs", c->jobs_text, "workers (default: the machine's cores)");
  sw->add_option("--out", c->out_dir, "output folder")->capture_default_str();
  sw->add_option("--shard", c->shard_text,
                 "run only the K-th of N slices of the run list (K/N, from 0/N) and write "
                 "part-K-of-N.json for sweep-merge");
  sw->add_option("--require", c->requires_,
                 "an acceptance limit KEY=LIMIT as for a run, repeatable; replaces the base "
                 "scenario's [limits] entry of the same key for every run of the sweep")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sw->add_option("--engine", c->engine, "simulation engine")->capture_default_str();
  c->engine_options = std::make_unique<EngineOptions>(*sw, EngineUse::kSweep);
  CLI::Option* library =
      sw->add_option("--library", c->runner.run.block.library, "block library exporting simuser")
          ->capture_default_str();
  sw->add_option("--fmu", c->runner.run.block.fmu,
                 "host the block as an FMU (FMI 3.0 or 2.0 co-simulation) instead of a library; "
                 "axes and tolerances may then vary block.K11 … block.Tiempo")
      ->excludes(library);
  sw->add_option("--block-timeout", c->runner.run.block.timeout_s,
                 "seconds without progress (a chunk of steps) after which a run's block counts "
                 "as hung: its worker is stopped and the run is a failed row; 0 waits for ever")
      ->capture_default_str()
      ->check(seconds_option());
  CLI::Option* merge =
      sw->add_option("--merge", c->merge,
                     "merge these parts of a sharded sweep (folders or part files) into --out "
                     "instead of running a sweep: the same as sweep-merge")
          ->expected(1, -1);
  for (const char* other :
       {"--jobs", "--shard", "--engine", "--library", "--fmu", "--block-timeout"}) {
    merge->excludes(other);
  }
  for (CLI::Option* other : c->engine_options->options()) merge->excludes(other);
  return {sw, [sw, c] { return sweep_command(*sw, *c); }};
}

Command add_sweep_merge_command(CLI::App& app) {
  auto c = std::make_shared<MergeArgs>();
  CLI::App* m = app.add_subcommand(
      "sweep-merge",
      "merge the parts of a sharded sweep (folders or part files) into the results of the whole "
      "sweep, byte for byte what an unsharded sweep writes");
  m->add_option("parts", c->parts, "folders holding part-K-of-N.json, or part files")->required();
  m->add_option("--out", c->out_dir, "output folder")->capture_default_str();
  return {m, [m, c] { return merge_command(*m, *c); }};
}

}  // namespace vsi::bench::cli
