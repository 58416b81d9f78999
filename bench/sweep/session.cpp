/*
 * Takes a sweep from its rows file to its finished outputs. run_into locks the rows file, opens
 * the journal on it, runs what the journal does not hold yet, and then renames that file into a
 * part or builds the result files from it. merge_into reaches the same result files from finished
 * parts instead of from runs. The order matters: the folder comes before the lock, the lock before
 * the journal, and the journal is closed before its file is renamed or read back. Both paths end
 * in yield_verdict, which sets the exit status.
 */
#include "bench/sweep/session.h"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "bench/errors/errors.h"
#include "bench/output/output_file.h"
#include "bench/supervise/supervise.h"
#include "bench/sweep/part_file.h"
#include "bench/sweep/plan.h"
#include "bench/sweep/progress_line.h"
#include "bench/sweep/result_files.h"
#include "bench/sweep/rows_lock.h"
#include "bench/text/printable.h"

namespace vsi::bench::sweep {
namespace {

// Makes the output folder `dir` (where the preflight resolved it; `given` as the user wrote
// it, for messages).
void make_out_dir(const std::string& dir, const std::string& given) {
  // The error_code overload reports a failure in `ec` instead of throwing, so the message can show
  // the folder as the user wrote it.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    throw RunFailed(fmt::format("cannot make the output folder '{}': {}", printable_name(given),
                                ec ? ec.message() : std::string("not a folder")));
  }
}

// The yield line of a sweep whose scenario sets limits, and the exit status: kExitLimitFailed
// when a run failed one (after every output is written), 0 otherwise.
int yield_verdict(const FigureLayout& layout) {
  // Without judged runs there is no yield, and yield_of is not asked to divide by a count of 0.
  if (layout.judged == 0) return 0;
  const Yield y = yield_of(layout.passed, layout.judged);
  std::printf(
      "yield: %llu of %llu runs pass every limit, %.1f %% (95 %% Wilson interval %.1f .. "
      "%.1f %%)\n",
      static_cast<unsigned long long>(y.passed), static_cast<unsigned long long>(y.runs),
      100.0 * y.fraction, 100.0 * y.low, 100.0 * y.high);
  // The counts decide, not the interval: 99 of 100 passing gives kExitLimitFailed, 100 of 100
  // gives 0.
  return y.passed < y.runs ? kExitLimitFailed : 0;
}

}  // namespace

std::string SweepFolder::rows_file() const {
  // A shard's rows file is named after its part, so shards sharing a folder work on separate rows
  // files and take separate locks.
  return sharded ? part_name(shard, shards) + ".partial" : std::string("results.partial");
}

std::vector<std::string> SweepFolder::output_names() const {
  std::vector<std::string> names =
      sharded ? std::vector<std::string>{part_name(shard, shards)} : result_file_names();
  names.push_back(rows_file());
  return names;
}

Results describe_sweep(const SweepFile& sw, const EngineChoice& engine, const std::string& block,
                       const std::string& block_digest, const std::vector<std::string>& requires_) {
  Results r;
  r.resolved = resolved_json(sw);
  r.engine_digest = engine_digest(engine);
  // Built from the two fields set just above, so those come first. The block enters by its digest
  // only; the name the user gave it is not passed.
  r.fingerprint = fingerprint(r.resolved, engine.name, block_digest, r.engine_digest);
  r.engine = engine.name;
  r.library = block;
  r.block_digest = block_digest;
  r.sweep_source = sw.source;
  r.sweep_text = sw.text;
  r.scenario_text = sw.scenario_text;
  r.requires_ = requires_;
  for (const SweptColumn& col : swept_columns(sw)) r.swept.push_back(col.key);
  r.members = sw.ensemble.members;
  r.samples = sw.samples();
  return r;
}

int run_into(const SweepFile& sw, const Results& meta, const RunnerOptions& opt,
             const SweepFolder& folder) {
  const std::string& out_dir = folder.dir;
  const std::string& shown_dir = folder.shown;
  const bool sharded = folder.sharded;
  const std::uint64_t shard = folder.shard, shards = folder.shards;
  // The order of this list matters on a restart, because the kept rows are matched to it by count
  // alone.
  const std::vector<std::uint64_t> all = shard_runs(sw.runs(), shard, shards);
  // Ctrl-C and SIGTERM stop the workers at once (bench/supervise catches them).
  supervise::catch_interrupts();
  make_out_dir(out_dir, shown_dir);
  const std::string rows_path = out_dir + "/" + folder.rows_file();
  // Declared before the journal, so it is released after it and still covers the rename or the
  // writing of the result files.
  const RowsLock lock(rows_path, shown_dir);
  // An optional, so that the journal can be closed before the function ends.
  std::optional<RowsJournal> journal(std::in_place, rows_path, meta, shard, shards, all.size());
  const std::uint64_t kept = journal->kept();
  if (kept > 0) {
    std::fprintf(stderr, "vsibench sweep: continuing from %s: %llu of %zu runs done before\n",
                 printable_name(rows_path).c_str(), static_cast<unsigned long long>(kept),
                 all.size());
  }
  // Kept rows stand for the first entries of `all`: with 10 runs and 4 kept, entries 4 to 9
  // remain. Rows must therefore reach the journal in the order of `all`.
  const std::vector<std::uint64_t> runs(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
  ProgressLine line(kept, journal->kept_failed());
  RunnerOutcome oc;
  // Nothing is left to run when an earlier call finished its last row but not its outputs; the
  // code then goes straight on to writing them.
  if (!runs.empty()) {
    oc = run_sweep(
        sw, runs, opt, [&](RunResult&& row) { journal->append(row); },
        [&](const Progress& p) { line(p); });
  }
  line.finish();
  // Comes before the stop message says that the rows are kept, and before the file is renamed or
  // read back.
  journal->sync();
  const std::uint64_t done = kept + oc.done;
  if (oc.stopped) {
    const int sig = supervise::interrupt_signal();
    std::fprintf(stderr,
                 "vsibench sweep: stopped by %s after %llu of %zu runs; they are kept in %s, and "
                 "the same command continues from them\n",
                 sig == SIGTERM ? "SIGTERM" : "Ctrl-C", static_cast<unsigned long long>(done),
                 all.size(), printable_name(rows_path).c_str());
    // SIGINT (2) gives 130 and SIGTERM (15) gives 143. A signal of 0 counts as SIGINT, which
    // matches the "Ctrl-C" in the message.
    return 128 + (sig != 0 ? sig : SIGINT);
  }
  // Taken while the journal is still open; after the reset there is no object left to ask.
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
    // The stream in `r` reads this file, so it goes only after the result files are written. If
    // writing throws, the rows stay for the next call.
    std::remove(rows_path.c_str());
  }
  // The count covers the whole shard, kept rows included, while the duration comes from this
  // call's runner alone.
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

int merge_into(const std::vector<std::string>& parts, const SweepFolder& folder) {
  FigureLayout layout;
  // Merged before the folder is made, so parts that do not fit together leave no new folder
  // behind.
  const Results r = merge_parts(parts, &layout);
  make_out_dir(folder.dir, folder.shown);
  // The result files a sweep of the folder would write: not while one runs.
  const RowsLock lock(folder.dir + "/" + folder.rows_file(), folder.shown);
  write_result_files(r, layout, folder.dir);
  std::printf("merged %llu runs; results: %s/results.csv, %s/results.json\npage: %s/sweep.html\n",
              static_cast<unsigned long long>(r.count()), printable_name(folder.shown).c_str(),
              printable_name(folder.shown).c_str(), printable_name(folder.shown).c_str());
  return yield_verdict(layout);
}

}  // namespace vsi::bench::sweep
