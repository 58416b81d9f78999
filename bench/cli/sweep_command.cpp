// `vsibench sweep` and `vsibench sweep-merge`: the command-line side of
// bench/sweep (options, output folder, progress line, signals, exit codes).
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "bench/cli/command.h"
#include "bench/cli/preflight.h"
#include "bench/engine/engine.h"
#include "bench/errors/errors.h"
#include "bench/output/output_file.h"
#include "bench/run/supervised_block.h"
#include "bench/scenario/scenario.h"
#include "bench/supervise/supervise.h"
#include "bench/sweep/block_snapshot.h"
#include "bench/sweep/page.h"
#include "bench/sweep/part_file.h"
#include "bench/sweep/plan.h"
#include "bench/sweep/result_files.h"
#include "bench/sweep/results.h"
#include "bench/sweep/rows_lock.h"
#include "bench/sweep/runner.h"
#include "bench/text/printable.h"

namespace vsi::bench::cli {
namespace {

struct SweepArgs {
  std::string file;
  std::string out_dir = "out/sweep";
  std::string jobs_text;
  std::string shard_text;
  std::string library = default_block_library();
  std::string fmu;
  std::string engine{kDefaultEngine};
  std::unique_ptr<EngineOptions> engine_options;  // each engine's own
  double block_timeout_s = 10.0;
  std::vector<std::string> merge;      // --merge: the parts to merge instead of running
  std::vector<std::string> requires_;  // --require KEY=LIMIT, in order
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

// A duration for people: "4.2 s", "3:07 min", "1.5 h". Written into `buf`
// without allocating (the progress line is printed while worker processes
// are forked).
const char* duration_text(char (&buf)[32], double s) {
  if (s < 60.0) {
    std::snprintf(buf, sizeof buf, "%.1f s", s);
  } else if (s < 3600.0) {
    std::snprintf(buf, sizeof buf, "%d:%02d min", static_cast<int>(s / 60),
                  static_cast<int>(s) % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f h", s / 3600.0);
  }
  return buf;
}

std::string duration_text(double s) {
  char buf[32];
  return duration_text(buf, s);
}

// The progress line: rewritten in place on a terminal, a plain line every
// few seconds otherwise (a log file, a batch job).
class ProgressLine {
 public:
  // `kept` runs (`kept_failed` of them failed) were done before this invocation.
  ProgressLine(std::uint64_t kept, std::uint64_t kept_failed)
      : tty_(::isatty(STDERR_FILENO) == 1), kept_(kept), kept_failed_(kept_failed) {}
  void operator()(const Progress& now) {
    // The rate is this invocation's; the counts include the runs done before.
    const Progress p{now.done + kept_, now.total + kept_, now.failed + kept_failed_, now.elapsed_s};
    const bool last = p.done == p.total;
    if (!tty_ && !last && p.elapsed_s - last_print_ < 5.0) return;
    if (!tty_ && last && !printed_) return;  // a short sweep needs no progress
    last_print_ = p.elapsed_s;
    char left[32] = "-", elapsed[32];
    if (now.done > 0 && !last) {
      duration_text(left, now.elapsed_s / static_cast<double>(now.done) *
                              static_cast<double>(now.total - now.done));
    }
    std::fprintf(stderr,
                 "%svsibench sweep: %llu of %llu runs done, %llu failed, %s elapsed, "
                 "about %s left%s",
                 tty_ ? "\r" : "", static_cast<unsigned long long>(p.done),
                 static_cast<unsigned long long>(p.total),
                 static_cast<unsigned long long>(p.failed), duration_text(elapsed, p.elapsed_s),
                 left, tty_ ? "\x1b[K" : "\n");
    std::fflush(stderr);
    printed_ = true;
  }
  void finish() {
    if (tty_ && printed_) std::fputs("\r\x1b[K", stderr);
  }

 private:
  bool tty_;
  std::uint64_t kept_, kept_failed_;
  bool printed_ = false;
  double last_print_ = 0.0;
};

// Makes the output folder `dir` (where the preflight resolved it; `given` as the user wrote
// it, for messages).
void make_out_dir(const std::string& dir, const std::string& given) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    throw RunFailed(fmt::format("cannot make the output folder '{}': {}", printable_name(given),
                                ec ? ec.message() : std::string("not a folder")));
  }
}

// The rows file of a sweep in progress in its output folder (bench/sweep/part_file.h).
std::string rows_file_name(bool sharded, std::uint64_t shard, std::uint64_t shards) {
  return sharded ? part_name(shard, shards) + ".partial" : std::string("results.partial");
}

// What the outputs say of the sweep besides its rows.
Results sweep_description(const SweepFile& sw, const SweepArgs& c, const EngineChoice& engine,
                          const std::string& digest) {
  Results r;
  r.resolved = resolved_json(sw);
  r.engine_digest = engine_digest(engine);
  r.fingerprint = fingerprint(r.resolved, engine.name, digest, r.engine_digest);
  r.engine = engine.name;
  r.library = c.fmu.empty() ? c.library : c.fmu;
  r.block_digest = digest;
  r.sweep_source = sw.source;
  r.sweep_text = sw.text;
  r.scenario_text = sw.scenario_text;
  r.requires_ = c.requires_;
  for (const SweptColumn& col : swept_columns(sw)) r.swept.push_back(col.key);
  r.members = sw.ensemble.members;
  r.samples = sw.samples();
  return r;
}

// The yield line of a sweep whose scenario sets limits, and the exit status: kExitLimitFailed
// when a run failed one (after every output is written), 0 otherwise.
int yield_verdict(const FigureLayout& layout) {
  if (layout.judged == 0) return 0;
  const Yield y = yield_of(layout.passed, layout.judged);
  std::printf(
      "yield: %llu of %llu runs pass every limit, %.1f %% (95 %% Wilson interval %.1f .. "
      "%.1f %%)\n",
      static_cast<unsigned long long>(y.passed), static_cast<unsigned long long>(y.runs),
      100.0 * y.fraction, 100.0 * y.low, 100.0 * y.high);
  return y.passed < y.runs ? kExitLimitFailed : 0;
}

// Runs what the rows file of the output folder does not hold yet, each row added to it as it
// comes; then writes the part (the rows file renamed into place) or the result files (from the
// rows file, which then goes). Stopped, the rows file keeps the runs finished. `out_dir` is
// the folder as the preflight resolved it, `shown_dir` as the user wrote it.
int run_and_write(const SweepFile& sw, const Results& meta, const RunnerOptions& opt,
                  const std::string& out_dir, const std::string& shown_dir, bool sharded,
                  std::uint64_t shard, std::uint64_t shards) {
  const std::vector<std::uint64_t> all = shard_runs(sw.runs(), shard, shards);
  // Ctrl-C and SIGTERM stop the workers at once (bench/supervise catches them).
  supervise::catch_interrupts();
  make_out_dir(out_dir, shown_dir);
  const std::string rows_path = out_dir + "/" + rows_file_name(sharded, shard, shards);
  const RowsLock lock(rows_path, shown_dir);
  std::optional<RowsJournal> journal(std::in_place, rows_path, meta, shard, shards, all.size());
  const std::uint64_t kept = journal->kept();
  if (kept > 0) {
    std::fprintf(stderr, "vsibench sweep: continuing from %s: %llu of %zu runs done before\n",
                 printable_name(rows_path).c_str(), static_cast<unsigned long long>(kept),
                 all.size());
  }
  const std::vector<std::uint64_t> runs(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
  ProgressLine line(kept, journal->kept_failed());
  RunnerOutcome oc;
  if (!runs.empty()) {
    oc = run_sweep(
        sw, runs, opt, [&](RunResult&& row) { journal->append(row); },
        [&](const Progress& p) { line(p); });
  }
  line.finish();
  journal->sync();
  const std::uint64_t done = kept + oc.done;
  if (oc.stopped) {
    const int sig = supervise::interrupt_signal();
    std::fprintf(stderr,
                 "vsibench sweep: stopped by %s after %llu of %zu runs; they are kept in %s, and "
                 "the same command continues from them\n",
                 sig == SIGTERM ? "SIGTERM" : "Ctrl-C", static_cast<unsigned long long>(done),
                 all.size(), printable_name(rows_path).c_str());
    return 128 + (sig != 0 ? sig : SIGINT);
  }
  const FigureLayout layout = journal->layout();
  journal.reset();
  if (sharded) {
    // The part appears whole: the complete rows file takes its name.
    const std::string part = out_dir + "/" + part_name(shard, shards);
    if (::rename(rows_path.c_str(), part.c_str()) != 0) {
      throw OutputError(
          fmt::format("cannot write '{}': {}", printable_name(part), std::strerror(errno)));
    }
  } else {
    Results r = meta;
    r.stream = rows_file_stream(rows_path);
    r.row_count = all.size();
    write_result_files(r, layout, out_dir);
    std::remove(rows_path.c_str());
  }
  std::printf("%zu runs (%llu failed) in %s on %u worker%s\n", all.size(),
              static_cast<unsigned long long>(layout.failed), duration_text(oc.elapsed_s).c_str(),
              opt.jobs, opt.jobs == 1 ? "" : "s");
  if (sharded) {
    std::printf("shard %llu of %llu: %s/%s\n", static_cast<unsigned long long>(shard),
                static_cast<unsigned long long>(shards), printable_name(shown_dir).c_str(),
                part_name(shard, shards).c_str());
  } else {
    std::printf("results: %s/results.csv, %s/results.json\npage: %s/sweep.html\n",
                printable_name(shown_dir).c_str(), printable_name(shown_dir).c_str(),
                printable_name(shown_dir).c_str());
  }
  return yield_verdict(layout);
}

int sweep_command(const CLI::App& app, const SweepArgs& c) {
  if (!c.merge.empty()) {
    if (!c.file.empty()) {
      return fail(kExitBadInput,
                  "sweep --merge merges the parts of a sweep already run; give "
                  "it the parts, not a sweep file ('" +
                      c.file + "')");
    }
    return merge_command(app, {c.merge, c.out_dir});
  }
  if (c.file.empty()) {
    return fail(kExitBadInput, "sweep: a sweep file is required (or --merge PART...)");
  }
  std::uint64_t jobs = std::max(1u, std::thread::hardware_concurrency());
  if (!c.jobs_text.empty() && (!parse_whole(c.jobs_text, jobs) || jobs < 1 || jobs > 1024)) {
    return fail(kExitBadInput, "--jobs must be a whole number of workers from 1 to 1024, got '" +
                                   c.jobs_text + "'");
  }
  std::uint64_t shard = 0, shards = 1;
  const bool sharded = !c.shard_text.empty();
  if (sharded) {
    const auto slash = c.shard_text.find('/');
    if (slash == std::string::npos || !parse_whole(c.shard_text.substr(0, slash), shard) ||
        !parse_whole(c.shard_text.substr(slash + 1), shards) || shards < 1 || shard >= shards ||
        shards > kMaxRuns) {
      return fail(kExitBadInput, "--shard must be K/N with 0 <= K < N (say 0/4 … 3/4), got '" +
                                     c.shard_text + "'");
    }
  }
  SweepFile sw = load_sweep(c.file);
  // Each --require replaces the base scenario's limit of its key; the limits are part of the
  // resolved sweep, so its fingerprint tells sweeps with different requirements apart.
  require_limits(sw, c.requires_);
  check_runs(sw);
  // No output may replace an input or another output, checked before any run, with every
  // output resolved as it will be written. (The files the engine reads among the inputs: the
  // netlist and every file it includes.)
  EngineChoice engine;
  Preflight files(app);
  files.input("file", "the sweep file", c.file)
      .input("scenario", "the base scenario", sw.scenario_path)
      .input("--library", "--library", c.fmu.empty() ? c.library : std::string())
      .input("--fmu", "--fmu", c.fmu)
      .engine(c.engine, *c.engine_options, engine);
  std::vector<std::string> names =
      sharded ? std::vector<std::string>{part_name(shard, shards)} : result_file_names();
  names.push_back(rows_file_name(sharded, shard, shards));
  const std::string out_dir = files.outputs_in("--out", c.out_dir, names);
  files.check();
  if (sharded && shards > sw.runs()) {
    return fail(kExitBadInput, fmt::format("--shard {}: the sweep has only {} runs, so at most {} "
                                           "shards",
                                           c.shard_text, sw.runs(), sw.runs()));
  }

  // Every run uses the block as it is now: copied once, and fingerprinted from the copy.
  const BlockSnapshot block(c.fmu.empty() ? c.library : c.fmu,
                            c.fmu.empty() ? "--library" : "--fmu");
  RunnerOptions opt;
  opt.library = c.fmu.empty() ? block.path() : c.library;
  opt.fmu = c.fmu.empty() ? std::string() : block.path();
  opt.engine = engine;
  opt.jobs = static_cast<unsigned>(jobs);
  opt.block_timeout_s = c.block_timeout_s;
  if (c.fmu.empty()) {
    for (const SweptColumn& col : swept_columns(sw)) {
      if (col.number.is_block_parameter()) {
        throw BadInput(
            fmt::format("{}: {} is a parameter of an FMU block; sweep it with --fmu FILE "
                        "(a simuser library's gains are fixed)",
                        c.file, col.key));
      }
    }
  }
  // The block loads once, in a supervised child as for a run, and says the parameters it starts
  // from: a library that crashes or exits while loading fails the sweep as it fails a run
  // (exit 1); one that cannot be loaded, or a [block] section it does not take, is bad input.
  // Every run's prediction starts from these parameters, with the run's [block] values set.
  BlockSource source;
  source.library = opt.library;
  source.fmu = opt.fmu;
  source.pil_timeout_s = c.block_timeout_s;
  bind_instance_parameters(source, sw.base);

  const Results meta = sweep_description(sw, c, engine, block.digest());
  return run_and_write(sw, meta, opt, out_dir, c.out_dir, sharded, shard, shards);
}

int merge_command(const CLI::App& app, const MergeArgs& c) {
  Preflight files(app);
  for (const std::string& p : c.parts) files.input("parts", "a part", p);
  const std::string out_dir = files.outputs_in("--out", c.out_dir, result_file_names());
  files.check();
  FigureLayout layout;
  const Results r = merge_parts(c.parts, &layout);
  make_out_dir(out_dir, c.out_dir);
  // The result files a sweep of the folder would write: not while one runs.
  const RowsLock lock(out_dir + "/" + rows_file_name(false, 0, 1), c.out_dir);
  write_result_files(r, layout, out_dir);
  std::printf("merged %llu runs; results: %s/results.csv, %s/results.json\npage: %s/sweep.html\n",
              static_cast<unsigned long long>(r.count()), printable_name(c.out_dir).c_str(),
              printable_name(c.out_dir).c_str(), printable_name(c.out_dir).c_str());
  return yield_verdict(layout);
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
  CLI::Option* library = sw->add_option("--library", c->library, "block library exporting simuser")
                             ->capture_default_str();
  sw->add_option("--fmu", c->fmu,
                 "host the block as an FMU (FMI 3.0 or 2.0 co-simulation) instead of a library; "
                 "axes and tolerances may then vary block.K11 … block.Tiempo")
      ->excludes(library);
  sw->add_option("--block-timeout", c->block_timeout_s,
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
