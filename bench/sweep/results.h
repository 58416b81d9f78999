// The results of a sweep: one row per run, the ensemble statistics per
// point, and the three ways they are written (results.csv, results.json,
// the partial result of a shard). Rows are kept in run order, whatever the
// order in which they were computed, so the outputs depend only on the
// sweep and never on --jobs or on a shard split.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/figures/figure_table.h"
#include "bench/figures/figures.h"
#include "bench/sweep/plan.h"

namespace vsi::bench::sweep {

// The figures of a steady window and of an event in column order: the rows of their tables
// (bench/figures/figure_table.h).
inline constexpr std::size_t kWindowColumns = bench::kWindowFigureTable.size();
inline constexpr std::size_t kEventColumns = bench::kEventFigureTable.size();
// The run's figure columns kept as members of the figures (the rows with `column` and a
// member); the other run columns are the loop model's prediction.
inline constexpr std::size_t kRunTotals = [] {
  std::size_t n = 0;
  for (const bench::RunFigure& r : bench::kRunFigureTable)
    n += r.column && bench::kept(r) ? 1u : 0u;
  return n;
}();
static_assert(bench::kRunColumns == kRunTotals + 2,
              "a run column is a member of the figures or the loop prediction's radius or peak "
              "|unk| (results.cpp, loop_column)");

// One run. A figure that has no value (a current that does not flow, a
// deviation that does not settle) is NaN here, empty in the CSV and null
// in the JSON.
struct RunResult {
  std::uint64_t run = 0;
  std::vector<double> swept;                                // one per swept column
  std::vector<std::array<double, kWindowColumns>> windows;  // per steady window, table order
  std::vector<std::array<double, kEventColumns>> events;    // per event, table order
  std::array<double, kRunTotals> totals{};                  // the run columns kept as members
  // The loop model's prediction for the run's scenario, made before it ran:
  // the worst spectral radius over its operating points (NaN when the model
  // has none) and whether every point is stable.
  double loop_radius = std::nan("");
  std::optional<bool> loop_stable;
  // Its predicted peak |unk| (NaN when none), and whether that saturates the bridge.
  double loop_peak_unk = std::nan("");
  std::optional<bool> loop_saturating;
  bool saturated = false;
  bool failed = false;
  std::string message;  // why it failed; "" otherwise
  // The scenario's acceptance limits on this run: the figure each check was made on
  // ("w0.thd_pct") and whether it passed; `passed`: every check passed and the run did not
  // fail. Empty and none when the scenario sets no limits.
  std::vector<std::pair<std::string, bool>> limits;
  std::optional<bool> passed;
};

// The share of runs that pass every limit, with its 95 % Wilson score interval
// (z = 1.96): centre (p + z²/2n)/(1 + z²/n), half-width z·sqrt(p(1−p)/n + z²/4n²)/(1 + z²/n).
struct Yield {
  std::uint64_t passed = 0, runs = 0;
  double fraction = 0.0, low = 0.0, high = 0.0;
};
Yield yield_of(std::uint64_t passed, std::uint64_t runs);

// The row of a run from its figures.
RunResult result_of(std::uint64_t run, const bench::Scenario& sc,
                    const std::vector<SweptColumn>& swept, const bench::Figures& fig);

// A failed row for a run that threw instead of finishing.
RunResult failed_result(std::uint64_t run, const bench::Scenario& sc,
                        const std::vector<SweptColumn>& swept, const std::string& why);

// The loop model's prediction for the run into its row (a failed run keeps it too).
void set_loop(RunResult& row, const bench::LoopPrediction& loop);

// A visitor of rows, in run order.
using RowVisit = std::function<void(const RunResult&)>;

// Everything the outputs are made of. The rows are in memory (`rows`) or, for sweeps of any
// size, read from disk pass by pass (`stream`, which hands every row to its visitor in run
// order each time it is called): the outputs are written row by row either way, and never
// hold more than one point's rows.
struct Results {
  nlohmann::json resolved;  // resolved_json() of the sweep file
  std::string fingerprint;
  std::string engine;
  std::string library;
  std::string block_digest;            // files::digest_bytes() of the block file that ran
  std::string engine_digest;           // engine_digest() of the engine's settings ("": none)
  std::string sweep_source;            // the sweep file's path as given
  std::string sweep_text;              // the sweep file as written
  std::string scenario_text;           // the base scenario as written
  std::vector<std::string> requires_;  // --require KEY=LIMIT texts applied to its limits
  std::vector<std::string> swept;      // swept column keys
  std::uint64_t members = 1;           // ensemble members per point
  std::uint64_t samples = 1;           // tolerance samples per grid point
  std::vector<RunResult> rows;         // every run, in run order (when `stream` is not set)
  std::function<void(const RowVisit&)> stream;
  std::uint64_t row_count = 0;  // with `stream`: how many rows it hands on

  void for_each_row(const RowVisit& visit) const;
  std::uint64_t count() const { return stream ? row_count : rows.size(); }
};

// Text as it is made, piece by piece (into a file, or a string).
using TextOut = std::function<void(std::string_view)>;

// How many windows and events the figure columns cover: as many as any row has; and how many
// rows failed.
struct FigureLayout {
  std::size_t windows = 0, events = 0;
  std::uint64_t failed = 0;
  // The figures any row's limits were checked on, in the order first seen; the runs with
  // limits and those that passed them all.
  std::vector<std::string> limits;
  std::uint64_t judged = 0, passed = 0;
  void add(const RunResult& row);
};
FigureLayout figure_layout(const Results& r);
// Figure columns: "w0.thd_pct" … "e0.recovery_s" … "unk_max", and the
// prediction "loop.spectral_radius".
std::vector<std::string> figure_columns(const FigureLayout& layout);
// A row's value for each figure column (NaN where the row has none).
std::vector<double> figure_values(const FigureLayout& layout, const RunResult& row);

// The ensemble statistics of one point over its members that did not fail.
struct PointStats {
  RunId id;                   // of the point's first member
  std::vector<double> swept;  // the swept values of its first member
  std::uint64_t members = 0, failed = 0;
  // Members the loop model says do not regulate: unstable, or saturating the bridge.
  std::uint64_t predicted_unstable = 0;
  std::uint64_t judged = 0, passed = 0;      // members with limits, and those passing them all
  std::vector<std::array<double, 3>> stats;  // median, min, max per figure column
};
// Each point's statistics in turn (a point's members are consecutive rows).
void for_each_point(const Results& r, const FigureLayout& layout,
                    const std::function<void(const PointStats&)>& visit);

// The columns of results.csv (and of results.mat but the last, the message), and a row's
// values as numbers for all but the message: the swept values (open: infinity), the figures
// (none: NaN), a pass, loop.stable, saturated and failed as 1 or 0 (not checked: NaN).
std::vector<std::string> results_columns(const Results& r, const FigureLayout& layout);
std::vector<double> results_numbers(const Results& r, const FigureLayout& layout,
                                    const RunResult& row);

void write_results_csv(const Results& r, const FigureLayout& layout, const TextOut& out);
void write_results_json(const Results& r, const FigureLayout& layout, const TextOut& out);
// The same as whole strings.
std::string results_csv(const Results& r);
std::string results_json(const Results& r);

// ---- shards ----

// The run list's index r of id within a sweep of `members` members and `samples` samples.
RunId id_of(const Results& r, std::uint64_t run);

// A row with every number kept exactly (finite numbers as JSON numbers,
// which round-trip; NaN and infinities as text), as parts and workers carry
// them, and back. exact_row() throws SweepError naming `where`.
nlohmann::json exact_row_json(const RunResult& row);
RunResult exact_row(const nlohmann::json& j, const std::string& where);

// The name a shard's part is written under: "part-K-of-N.json".
std::string part_name(std::uint64_t shard, std::uint64_t shards);

// The runs of shard K of N, in order.
std::vector<std::uint64_t> shard_runs(std::uint64_t runs, std::uint64_t shard,
                                      std::uint64_t shards);

}  // namespace vsi::bench::sweep
