/*
 * Reduces a run of known length to what the report page can hold: a coarse overview of the whole
 * run and a few stretches at full resolution. The constructor turns the plan into a column width
 * and a sorted list of disjoint step spans, with one window for each. record() then takes the
 * samples in order, in blocks of any size, and feeds both from one step counter, k_. finish()
 * closes an unfinished column and moves the results into the report data, which uses the trace up.
 * Channel order is shared state: channels() and record() must list the signals alike.
 */
#include "bench/report/waveform_trace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace vsi::bench::report {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Span {
  std::size_t first = 0;
  std::size_t end = 0;  // one past the last step
  std::string label;
};

// Steps in the union of the spans.
std::size_t union_size(std::vector<Span> spans) {
  // The list is taken by value, so this sort leaves the caller's order, which is its priority
  // order, alone.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
  std::size_t total = 0, covered_to = 0;
  for (const Span& s : spans) {
    // Counts only steps beyond those already covered. Spans 100 to 300 and 250 to 400 give 200 +
    // 100 = 300, not 350.
    const std::size_t from = std::max(s.first, covered_to);
    if (s.end > from) {
      total += s.end - from;
      covered_to = s.end;
    }
  }
  return total;
}

// Turns the wanted time ranges into disjoint step spans within budget.
std::vector<Span> plan_spans(const WaveformPlan& plan) {
  // Kept in order of priority while the budget is being spent. Before each new range the union
  // fits the budget, so the newest span is the one to cut.
  std::vector<Span> accepted;
  for (const TimeRange& r : plan.full_res) {
    if (!(r.end > r.start)) continue;
    // Rounds to the nearest step, as a quotient such as 600e-6 / 1e-6 may fall just below 600.
    // Limits are applied while the values are still doubles, because converting a negative double
    // to an unsigned type is undefined.
    const double first = std::max(0.0, std::floor(r.start / plan.dt + 0.5));
    const double end = std::min(static_cast<double>(plan.steps), std::floor(r.end / plan.dt + 0.5));
    if (!(end > first)) continue;
    Span s{static_cast<std::size_t>(first), static_cast<std::size_t>(end), r.label};
    accepted.push_back(s);
    // One cut may not be enough, since steps cut from the last span can still be covered by an
    // earlier one. With 50 to 100 accepted, 0 to 100 new and a budget of 70, the end goes from 100
    // to 70, 40 and then 20, where the union is 70. Each pass removes at least one step, so the
    // loop ends.
    for (std::size_t size = union_size(accepted); size > plan.full_res_budget;
         size = union_size(accepted)) {
      Span& last = accepted.back();
      const std::size_t cut = std::min(size - plan.full_res_budget, last.end - last.first);
      last.end -= cut;
      if (last.end == last.first) {
        // Without this span the union is back to what fitted before. Later ranges are still tried,
        // as one may lie inside steps already paid for.
        accepted.pop_back();
        break;
      }
    }
  }
  std::sort(accepted.begin(), accepted.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
  std::vector<Span> merged;
  for (Span& s : accepted) {
    // Spans that merely touch are joined too, so the windows that result have a gap between them.
    if (!merged.empty() && s.first <= merged.back().end) {
      Span& m = merged.back();
      m.end = std::max(m.end, s.end);
      if (!s.label.empty()) m.label += (m.label.empty() ? "" : " + ") + s.label;
    } else {
      merged.push_back(std::move(s));
    }
  }
  return merged;
}

// Smallest and largest of x[0..n), ignoring NaN (±infinity when there is
// none). Four independent accumulators each, so that the compares do not
// wait on one another.
std::pair<double, double> extremes(const double* x, std::size_t n) {
  double lo[4] = {kInf, kInf, kInf, kInf};
  double hi[4] = {-kInf, -kInf, -kInf, -kInf};
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    for (std::size_t q = 0; q < 4; ++q) {
      // A comparison with NaN is false, so the old value stays. Written the other way round, the
      // choice would take the NaN.
      lo[q] = x[j + q] < lo[q] ? x[j + q] : lo[q];
      hi[q] = x[j + q] > hi[q] ? x[j + q] : hi[q];
    }
  }
  for (; j < n; ++j) {
    lo[0] = x[j] < lo[0] ? x[j] : lo[0];
    hi[0] = x[j] > hi[0] ? x[j] : hi[0];
  }
  return {std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3])),
          std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]))};
}

}  // namespace

const std::array<Channel, kChannelCount>& channels() {
  static const std::array<Channel, kChannelCount> list = [] {
    std::array<Channel, kChannelCount> l;
    std::size_t c = 0;
    for (const bench::Column col : bench::kPlottedColumns) {
      const bench::SignalInfo& s = bench::kSignals[col];
      l[c++] = {std::string(s.name), std::string(s.report_label), std::string(s.unit)};
      // The error channel is computed, not a column of its own, and sits right after vc. record()
      // inserts it at the same place.
      if (col == bench::kVc) l[c++] = {"verr", "vc − vref", "V"};
    }
    return l;
  }();
  return list;
}

std::vector<TimeRange> full_res_ranges(const std::vector<Marker>& events,
                                       const std::vector<ShadedWindow>& steady, double before,
                                       double after) {
  std::vector<TimeRange> ranges;
  for (const ShadedWindow& w : steady) ranges.push_back({w.start, w.end, w.label});
  for (const Marker& e : events) ranges.push_back({e.time - before, e.time + after, e.label});
  // Stable, so a steady window stays ahead of an event range with the same start.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
  const auto last =
      std::max_element(steady.begin(), steady.end(),
                       [](const ShadedWindow& a, const ShadedWindow& b) { return a.end < b.end; });
  if (last != steady.end()) {
    // The last steady window is in the list because all of them were added above, so the rotation
    // has an element to bring to the front. The others keep their order.
    const auto at = std::find_if(ranges.begin(), ranges.end(), [&](const TimeRange& r) {
      return r.start == last->start && r.end == last->end;
    });
    std::rotate(ranges.begin(), at, at + 1);
  }
  return ranges;
}

WaveformTrace::WaveformTrace(WaveformPlan plan) : plan_(std::move(plan)) {
  // Written as a negation so that NaN is refused as well.
  if (!(plan_.dt > 0.0) || !std::isfinite(plan_.dt)) {
    throw ReportError("report recorder: the step length must be positive and finite, got " +
                      std::to_string(plan_.dt));
  }
  if (plan_.steps == 0) throw ReportError("report recorder: a run of no steps has nothing to show");
  if (plan_.columns == 0)
    throw ReportError("report recorder: the overview needs at least one column");
  const std::size_t columns = std::min(plan_.columns, plan_.steps);
  // Rounded up, so the columns cover the whole run: 1003 steps in 10 columns gives 101. Rounding
  // can also leave fewer columns than asked for: 12 steps in 10 columns gives 2 steps each and 6
  // columns.
  overview_.steps_per_column = (plan_.steps + columns - 1) / columns;
  overview_.column_s = static_cast<double>(overview_.steps_per_column) * plan_.dt;
  const std::size_t used =
      (plan_.steps + overview_.steps_per_column - 1) / overview_.steps_per_column;
  overview_.start.reserve(used);
  overview_.values.assign(kChannelCount, {});
  for (auto& v : overview_.values) v.reserve(2 * used);

  for (Span& s : plan_spans(plan_)) {
    // spans_ and windows_ are filled together, so an index means the same window in both.
    spans_.emplace_back(s.first, s.end);
    FullResWindow w;
    w.label = std::move(s.label);
    w.t0 = static_cast<double>(s.first) * plan_.dt;
    w.dt = plan_.dt;
    w.values.assign(kChannelCount, {});
    for (auto& v : w.values) v.reserve(s.end - s.first);
    windows_.push_back(std::move(w));
  }
  reset_column();
}

void WaveformTrace::record(const Columns& cols, std::size_t n) {
  // Samples past the planned end are dropped. k_ does not exceed plan_.steps, so the subtraction
  // cannot wrap.
  n = std::min(n, plan_.steps - k_);
  if (n == 0) return;
  const double* vc = cols[bench::kVc];
  const double* vref = cols[bench::kVref];
  // Sized before its address is taken below, as growing the vector can move its storage.
  verr_.resize(n);
  for (std::size_t i = 0; i < n; ++i) verr_[i] = vc[i] - vref[i];
  // The channels' sources in the order of channels().
  std::array<const double*, kChannelCount> src;
  std::size_t next = 0;
  for (const bench::Column col : bench::kPlottedColumns) {
    src[next++] = cols[col];
    if (col == bench::kVc) src[next++] = verr_.data();
  }

  for (std::size_t i = 0; i < n;) {
    // The part of the block that falls into the current column.
    const std::size_t take = std::min(n - i, overview_.steps_per_column - in_column_);
    for (std::size_t c = 0; c < kChannelCount; ++c) {
      const double* x = src[c] + i;
      const auto [lo, hi] = extremes(x, take);
      // Where the new extremes first occur, looked up only when they are new.
      if (lo < lo_[c]) {
        lo_[c] = lo;
        // Positions count from the start of the column, not of the block, so they compare
        // correctly when a column spans several blocks. An equal value in a later block does not
        // replace the first one.
        lo_at_[c] = in_column_ + static_cast<std::size_t>(std::find(x, x + take, lo) - x);
      }
      if (hi > hi_[c]) {
        hi_[c] = hi;
        hi_at_[c] = in_column_ + static_cast<std::size_t>(std::find(x, x + take, hi) - x);
      }
    }
    // Full resolution where a window overlaps this part.
    const std::size_t a = k_, b = k_ + take;
    // Spans are sorted and disjoint, so the search starts at the first unfinished one and stops at
    // the first that begins after this part.
    for (std::size_t w = next_window_; w < spans_.size() && spans_[w].first < b; ++w) {
      const std::size_t from = std::max(a, spans_[w].first), to = std::min(b, spans_[w].second);
      if (from >= to) continue;
      for (std::size_t c = 0; c < kChannelCount; ++c) {
        const double* x = src[c] + i;
        // Offsets are relative to the part. For a window from step 40 to 80 and a part from 36 to
        // 48, elements 4 to 11 are appended.
        windows_[w].values[c].insert(windows_[w].values[c].end(), x + (from - a), x + (to - a));
      }
    }
    while (next_window_ < spans_.size() && spans_[next_window_].second <= b) ++next_window_;

    k_ += take;
    in_column_ += take;
    i += take;
    // The second condition closes the last column, which may be shorter than the rest.
    if (in_column_ == overview_.steps_per_column || k_ == plan_.steps) close_column();
  }
}

void WaveformTrace::reset_column() {
  in_column_ = 0;
  lo_.fill(kInf);
  hi_.fill(-kInf);
  lo_at_.fill(0);
  hi_at_.fill(0);
}

void WaveformTrace::close_column() {
  const std::size_t column = overview_.start.size();
  overview_.start.push_back(static_cast<double>(column * overview_.steps_per_column) * plan_.dt);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    // A column of NaN only keeps its infinities: record a gap instead.
    const double lo = std::isinf(lo_[c]) && lo_[c] > 0 ? nan : lo_[c];
    const double hi = std::isinf(hi_[c]) && hi_[c] < 0 ? nan : hi_[c];
    auto& out = overview_.values[c];
    // The two values go out in the order they occurred, so a line drawn through them keeps the
    // direction of the signal. A constant column has equal positions and gives the same value
    // twice.
    if (lo_at_[c] <= hi_at_[c]) {
      out.push_back(lo);
      out.push_back(hi);
    } else {
      out.push_back(hi);
      out.push_back(lo);
    }
  }
  reset_column();
}

void WaveformTrace::finish(ReportData& data) {
  // A run that stopped early leaves a column open. One that reached the planned end has closed it
  // already, and the test avoids adding an empty column.
  if (in_column_ > 0) close_column();
  data.dt = plan_.dt;
  // Uses the steps recorded, not the steps planned, so a short run reports its real length.
  data.duration = static_cast<double>(k_) * plan_.dt;
  data.channels.assign(channels().begin(), channels().end());
  data.overview = std::move(overview_);
  // A window the run stopped inside of keeps what it got.
  data.windows.clear();
  for (auto& w : windows_) {
    // Windows the run did not reach are left out.
    if (w.size() > 0) data.windows.push_back(std::move(w));
  }
  overview_ = Overview{};
  windows_.clear();
  spans_.clear();
}

}  // namespace vsi::bench::report
