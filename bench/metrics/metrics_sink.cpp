#include "bench/metrics/metrics_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bench/figures/figure_table.h"

namespace vsi::bench {

MetricsSink::MetricsSink(const Scenario& sc) : sc_(sc), vbase_(block_record(sc).Vbase) {}

void MetricsSink::begin(const RunInfo& info) {
  fig_ = Figures{};
  steps_ = info.steps;
  plan_ = steady_windows(sc_, steps_);
  fig_.warnings = plan_.warnings;
  next_window_ = 0;
  const std::uint64_t n = plan_.cycle_steps;
  ring_.reset(n);
  for (auto& w : window_) w.resize(static_cast<std::size_t>(n));

  // Each event is watched up to the next one at a later step (or the end),
  // its peak over two cycles of that; the band is relative to the amplitude
  // before it. Events that take effect at the same step change the operating
  // point together: they share one watch, from the amplitude before all of
  // them, and so report the same deviation.
  std::vector<EventWatch> watch;
  const std::vector<ScheduledEvent> sched = schedule(sc_);
  OperatingPoint op = initial_operating_point(sc_);
  for (std::size_t i = 0; i < sched.size();) {
    const std::uint64_t ke = sched[i].step;
    std::size_t j = i;
    while (j < sched.size() && sched[j].step == ke) ++j;
    const std::uint64_t next = j < sched.size() ? sched[j].step : steps_;
    for (std::size_t k = i; k < j; ++k) {
      watch.push_back({ke, std::min(ke + 2 * n, next), next, op.amplitude,
                       kRecoveryBandPct / 100.0 * op.amplitude,
                       sc_.settling_band_pct / 100.0 * op.amplitude});
    }
    if (j - i > 1) {
      fig_.warnings.push_back(fmt::format(
          "the events at {} s {} {} s take effect at the same step ({}); their deviation is "
          "measured together",
          sc_.events[i].time, j - i == 2 ? "and" : "to", sc_.events[j - 1].time, ke));
    }
    for (std::size_t k = i; k < j; ++k) apply_event(op, sched[k].event);
    i = j;
  }
  std::vector<std::uint64_t> steps, ends;
  std::vector<double> bases;
  for (const EventWatch& w : watch) {
    steps.push_back(w.step);
    ends.push_back(w.watch_end);
    bases.push_back(w.base);
  }
  envelope_.reset(envelope_items(sc_.limits, steps, ends, bases, sc_.dt), n, sc_.dt);
  deviation_.reset(std::move(watch), n, carrier_period_calls(sc_));
  saturation_.reset(carrier_period_calls(sc_));
  scan_ = ChunkScan{};
}

// The reductions in one pass over the chunk (chunk_scan.h), then the figures that keep
// state across steps.
void MetricsSink::consume(const Chunk& c) {
  scan_chunk(c, vbase_, scan_);
  saturation_.scan(c[kPwm1], c[kPwm2], c.size, c.first_step);
  windows(c);
  deviation_.consume(c[kVc], c.size, c.first_step);
  if (const double* d = deviation_.chunk_deviation()) envelope_.consume(d, c.size, c.first_step);
}

// The ring keeps the last cycle only where a window will read it; a window
// is closed as soon as its last step is in, before the next step overwrites
// its first.
void MetricsSink::windows(const Chunk& c) {
  const std::uint64_t first = c.first_step, last = first + c.size;
  const auto& ws = plan_.windows;
  if (next_window_ >= ws.size() || last + plan_.cycle_steps <= ws[next_window_].end) return;
  for (std::uint64_t k = first; k < last;) {
    while (next_window_ < ws.size() && ws[next_window_].end == k) close_window(ws[next_window_++]);
    std::uint64_t to = last;
    if (next_window_ < ws.size() && ws[next_window_].end < last) to = ws[next_window_].end;
    const auto i = static_cast<std::size_t>(k - first);
    ring_.write(k, {c[kVc] + i, c[kVref] + i, c[kIo] + i}, static_cast<std::size_t>(to - k));
    k = to;
  }
}

void MetricsSink::close_window(const SteadyWindow& w) {
  for (std::size_t s = 0; s < 3; ++s) ring_.unroll(s, w.first, window_[s].data());
  const double omega = 2.0 * std::numbers::pi * sc_.frequency;
  fig_.windows.push_back(
      window_figures(w, {window_[0].data(), window_[1].data(), window_[2].data()}, sc_.dt, omega));
}

void MetricsSink::end() {
  const auto& ws = plan_.windows;
  while (next_window_ < ws.size() && ws[next_window_].end <= steps_)
    close_window(ws[next_window_++]);
  saturation_.finish();
  event_figures();
  fig_.peak_il_a = scan_.peak_il;
  fig_.peak_vc_v = scan_.peak_vc;
  fig_.unk_min = scan_.unk_min;
  fig_.unk_max = scan_.unk_max;
  fig_.saturated = saturation_.saturated();
  if (fig_.saturated) {
    fig_.saturation_first_s = static_cast<double>(saturation_.first_step()) * sc_.dt;
    fig_.saturated_s = static_cast<double>(saturation_.saturated_steps()) * sc_.dt;
  }
}

Figures MetricsSink::figures_until(std::uint64_t valid) const {
  Figures f = fig_;
  const double none = std::nan("");
  for (std::size_t i = 0; i < f.windows.size(); ++i) {
    if (plan_.windows[i].end <= valid) continue;
    // Every figure of the window's table not measured (an optional one that does not apply
    // stays empty), and no harmonics.
    WindowFigures& w = f.windows[i];
    for (const WindowFigure& r : kWindowFigureTable) {
      if (r.member.number != nullptr) {
        w.*r.member.number = none;
      } else if (w.*r.member.maybe) {
        w.*r.member.maybe = none;
      }
    }
    w.harmonics_v.clear();
  }
  const std::vector<EventWatch>& watch = deviation_.events();
  for (std::size_t i = 0; i < f.events.size(); ++i) {
    EventFigures& e = f.events[i];
    if (watch[i].peak_end > valid) e.peak_deviation_pct = none;
    if (watch[i].watch_end > valid) {
      e.recovery_s = none;
      e.settling_s = none;
      if (e.envelope) e.envelope = EnvelopeFigure{none, none, none, none};
      continue;
    }
    if (brief_[i] != 0) {
      f.warnings.push_back(fmt::format(
          "the deviation after the event at {} s rose above the settling band of {} % but its "
          "envelope over a cycle never did, so its settling time is not measured; a deviation "
          "envelope limit ([limits] envelope) judges such an event",
          e.time, sc_.settling_band_pct));
    }
    if (!e.recovery_s) {
      f.warnings.push_back(fmt::format(
          "the deviation after the event at {} s did not settle within {} % before {}", e.time,
          kRecoveryBandPct, i + 1 < watch.size() ? "the next event" : "the end of the run"));
    }
  }
  if (valid < steps_) {
    f.peak_il_a = f.peak_vc_v = f.unk_min = f.unk_max = none;
  }
  // Saturation that began before the samples stopped being finite stands.
  if (f.saturated && saturation_.first_step() >= valid) {
    f.saturated = false;
    f.saturation_first_s = f.saturated_s = 0.0;
  }
  if (f.saturated) {
    f.warnings.push_back(fmt::format(
        "the bridge saturates: held at +Vdc or -Vdc for a whole carrier period ({} calls), first "
        "at t = {:.6f} s, {:.6f} s in total",
        carrier_period_calls(sc_), f.saturation_first_s, f.saturated_s));
  }
  return f;
}

// Peak deviation in % of the amplitude before the event, and the time until
// it stayed within the band (none if it had not by the next event or the end).
void MetricsSink::event_figures() {
  const std::vector<EventWatch>& watch = deviation_.events();
  brief_.assign(watch.size(), 0);
  for (std::size_t i = 0; i < watch.size(); ++i) {
    const EventWatch& e = watch[i];
    const Event& ev = sc_.events[i];
    EventFigures f;
    f.time = ev.time;
    f.kind = std::string(event_key(ev.kind));
    f.value = ev.value;
    f.peak_deviation_pct = e.peak / e.base * 100.0;
    if (e.last_out == 0) {
      f.recovery_s = 0.0;
    } else if (e.last_out < e.watch_end) {
      f.recovery_s = static_cast<double>(e.last_out - e.step) * sc_.dt;
    }
    // Settled from the start of the cycle after the last one whose envelope was above the
    // band; not settled when the envelope is still above it at the end of the watch, not
    // measured (NaN) when the watch is shorter than the two cycles the envelope spans.
    const std::uint64_t n = plan_.cycle_steps;
    if (e.watch_end < e.step + 2 * n) {
      f.settling_s = std::nan("");
    } else if (e.last_unsettled == 0 && e.last_early_out != 0) {
      // The deviation rose above the band but too briefly for the cycle's envelope to show it:
      // no settling time can be told (it is not 0).
      f.settling_s = std::nan("");
      brief_[i] = 1;
    } else if (e.last_unsettled < e.watch_end) {
      f.settling_s = e.last_unsettled == 0
                         ? 0.0
                         : static_cast<double>(e.last_unsettled + 1 - 2 * n - e.step) * sc_.dt;
    }
    f.envelope = envelope_.worst(i);
    fig_.events.push_back(f);
  }
}

}  // namespace vsi::bench
