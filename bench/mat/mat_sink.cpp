/*
 * Streams a run's waveforms into a MAT file. begin fixes the scenario text, checks the size and
 * creates the file; consume appends each chunk's rows to it; commit hands over both texts and
 * finishes it. begin must come first, since the other two use the file it makes.
 */
#include "bench/mat/mat_sink.h"

#include <fmt/format.h>

#include <vector>

#include "bench/errors/errors.h"
#include "bench/record/figures_output.h"
#include "bench/scenario/scenario.h"
#include "bench/text/printable.h"

namespace vsi::bench {
namespace {

// Room kept for the figures JSON, whose size is known only at the end.
constexpr std::size_t kFiguresAllowance = 1 << 20;

std::vector<std::string> column_names() {
  std::vector<std::string> names;
  for (const Column c : kCsvColumns) names.emplace_back(kSignals[c].name);
  return names;
}

}  // namespace

// Rounds up because step 0 has a row: 10 steps at every 4 give 13 / 4 = 3 rows (0, 4, 8). A zero
// every would divide by zero.
std::uint64_t mat_rows(std::uint64_t steps, std::uint64_t every) {
  return (steps + every - 1) / every;
}

void check_mat_size(const std::string& path, std::uint64_t steps, std::uint64_t every,
                    const std::string& scenario_text) {
  const std::vector<std::string> names = column_names();
  const std::vector<std::pair<std::string, std::size_t>> texts = {
      {"scenario", utf16_of(scenario_text).size()}, {"figures", kFiguresAllowance}};
  const auto bytes = [&](std::uint64_t n) {
    return mat_file_bytes(names, mat_rows(steps, n), texts);
  };
  if (bytes(every) <= kMatFileLimit) return;
  // The least N whose file fits: the bytes fall as N grows.
  std::uint64_t lo = every, hi = steps;
  // lo moves only to an N that is too large a file, hi only to one that fits, so they close in on
  // the boundary. From 1 and 9, mid is 5; if it fits, hi becomes 5.
  while (lo + 1 < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    (bytes(mid) <= kMatFileLimit ? hi : lo) = mid;
  }
  throw BadInput(fmt::format(
      "--mat {}: {} rows of {} signals would make a MAT file of {:.2f} GiB, and a MAT file holds "
      "at most 2 GiB; keep one row every N steps with --every N (N >= {} here)",
      printable_name(path), mat_rows(steps, every), names.size(),
      static_cast<double>(bytes(every)) / static_cast<double>(1 << 30), hi));
}

MatSink::MatSink(std::string path, std::uint64_t every)
    : path_(std::move(path)), every_(every == 0 ? 1 : every) {}

void MatSink::begin(const RunInfo& info) {
  scenario_text_ = info.scenario != nullptr ? scenario_text(*info.scenario) : std::string();
  // Comes before the file is made, so that an oversized run gets the advice on --every; MatColumns
  // counts only the columns at that point.
  check_mat_size(path_, info.steps, every_, scenario_text_);
  file_ = std::make_unique<MatColumns>(path_, column_names(), mat_rows(info.steps, every_));
}

// The chunk's rows on the grid, column by column.
void MatSink::consume(const Chunk& c) {
  // A chunk may hold no row of the grid. Otherwise each column starts at the same offset, and the
  // stride skips the steps between.
  const auto [first, n] = grid_rows(c, every_);
  if (n == 0) return;
  for (std::size_t j = 0; j < kCsvColumnCount; ++j) {
    file_->append(j, c[kCsvColumns[j]] + first, n, static_cast<std::size_t>(every_));
  }
}

void MatSink::commit(const Figures& figures) {
  file_->commit({{"scenario", scenario_text_}, {"figures", figures_json(figures)}});
}

}  // namespace vsi::bench
