#include "bench/metrics/metrics_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "bench/metrics/dft.h"

namespace vsi::bench {

MetricsSink::MetricsSink(const Scenario& sc) : sc_(sc) {}

void MetricsSink::begin(const RunInfo& info) {
  fig_ = Figures{};
  steps_ = info.steps;
  n_ = steps_per_cycle(sc_);
  period_ = carrier_period_calls(sc_);
  ring_vc_.assign(n_, 0.0);
  ring_vref_.assign(n_, 0.0);
  ring_dev_.assign(n_, 0.0);
  ring_io_.assign(n_, 0.0);
  ring_avg_.assign(period_, 0.0);
  avg_sum_ = 0.0;
  windows_.clear();
  events_.clear();
  next_window_ = active_event_ = 0;
  peak_il_ = peak_vc_ = unk_min_ = unk_max_ = prev_v_ = 0.0;
  run_len_ = run_start_ = saturated_steps_ = saturation_first_ = 0;
  saturated_ = false;

  const std::vector<ScheduledEvent> sched = schedule(sc_);
  OperatingPoint op = initial_operating_point(sc_);
  auto add_window = [&](std::uint64_t end_step, double amplitude, double time,
                        const std::string& what) {
    if (!windows_.empty() && windows_.back().step == end_step) return;
    if (end_step < n_) {
      fig_.warnings.push_back(
          fmt::format("no steady window before {}: less than one whole cycle has run", what));
      return;
    }
    windows_.push_back({end_step, amplitude, time});
  };
  for (std::size_t i = 0; i < sched.size(); ++i) {
    const std::uint64_t ke = sched[i].step;
    const std::uint64_t next = i + 1 < sched.size() ? sched[i + 1].step : steps_;
    add_window(ke, op.amplitude, sched[i].event.time,
               fmt::format("the event at {} s", sched[i].event.time));
    events_.push_back({ke, std::min(ke + 2 * n_, next), next, op.amplitude});
    apply_event(op, sched[i].event);
  }
  add_window(steps_, op.amplitude, sc_.duration, "the end of the run");
}

namespace {

// Bitwise equality: the same DC link value, sign of zero and NaN payload
// included, so a quotient computed once stands for every step of a run.
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

void MetricsSink::consume(const Chunk& c) {
  const double* vref = c[kVref];
  const double* vc = c[kVc];
  const double* il = c[kIl];
  const double* io = c[kIo];
  const double* p1 = c[kPwm1];
  const double* p2 = c[kPwm2];
  const double* uk = c[kUk];
  const double* vdc = c[kVdc];
  const std::size_t size = c.size;

  // Peaks and the modulation range: plain reductions. Vdc changes only at
  // events, so Vbase/Vdc is computed once per run of equal values.
  double pil = peak_il_, pvc = peak_vc_, umin = unk_min_, umax = unk_max_;
  for (std::size_t i = 0; i < size;) {
    std::size_t j = i + 1;
    while (j < size && same_bits(vdc[j], vdc[i])) ++j;
    const double scale = kVbase / vdc[i];
    for (; i < j; ++i) {
      const double ail = std::fabs(il[i]);
      const double avc = std::fabs(vc[i]);
      pil = ail > pil ? ail : pil;
      pvc = avc > pvc ? avc : pvc;
      const double unk = scale * uk[i];
      umin = unk < umin ? unk : umin;
      umax = unk > umax ? unk : umax;
    }
  }
  peak_il_ = pil, peak_vc_ = pvc, unk_min_ = umin, unk_max_ = umax;

  // Saturation: the bridge voltage held at a non-zero value for a whole
  // carrier period means the modulating gate has stopped switching. The
  // gates change only a few times per carrier period, so runs of equal
  // bridge voltage are skipped in one go.
  {
    double prev = prev_v_;
    std::uint64_t run_len = run_len_, run_start = run_start_, sat_steps = saturated_steps_;
    for (std::size_t i = 0; i < size;) {
      const double v = p1[i] - p2[i];
      if (v != 0.0 && v == prev) {
        std::size_t j = i + 1;
        while (j < size && p1[j] - p2[j] == prev) ++j;
        const std::uint64_t count = j - i;
        if (!saturated_ && run_len < period_ && run_len + count >= period_) {
          saturated_ = true;
          saturation_first_ = run_start;
        }
        run_len += count;
        i = j;
      } else if (v == 0.0) {
        if (run_len >= period_) sat_steps += run_len;
        std::size_t j = i + 1;
        while (j < size && p1[j] - p2[j] == 0.0) ++j;
        run_len = 0;
        run_start = c.first_step + (j - 1);
        prev = p1[j - 1] - p2[j - 1];
        i = j;
      } else {
        if (run_len >= period_) sat_steps += run_len;
        run_len = 1;
        run_start = c.first_step + i;
        prev = v;
        ++i;
      }
    }
    prev_v_ = prev;
    run_len_ = run_len, run_start_ = run_start, saturated_steps_ = sat_steps;
  }

  // The last cycle is kept only where a window or an event will look at it.
  const std::uint64_t first = c.first_step;
  const std::uint64_t last = first + size;  // one past
  const bool windows_here =
      next_window_ < windows_.size() && last + n_ > windows_[next_window_].step;
  const bool events_here = !events_.empty() && last + n_ + period_ > events_.front().step;

  if (windows_here) {
    // Copy the chunk into the rings in pieces that end at a ring wrap or
    // at a window's end, which is closed before its step is written.
    std::size_t i = 0;
    std::uint64_t slot = first % n_;
    while (i < size) {
      const std::uint64_t k = first + i;
      while (next_window_ < windows_.size() && windows_[next_window_].step == k) {
        close_window(windows_[next_window_++]);
      }
      std::size_t j = size;
      if (next_window_ < windows_.size() && windows_[next_window_].step > k &&
          windows_[next_window_].step < last) {
        j = static_cast<std::size_t>(windows_[next_window_].step - first);
      }
      j = std::min<std::size_t>(j, i + static_cast<std::size_t>(n_ - slot));
      const std::size_t len = j - i;
      std::copy_n(vc + i, len, ring_vc_.data() + slot);
      std::copy_n(vref + i, len, ring_vref_.data() + slot);
      std::copy_n(io + i, len, ring_io_.data() + slot);
      slot += len;
      if (slot == n_) slot = 0;
      i = j;
    }
  }
  if (!events_here) return;

  // vc averaged over the last carrier period: switching ripple does not
  // repeat from one fundamental cycle to the next and is not deviation.
  // Kept in locals: the loop writes through the ring pointers, which the
  // compiler cannot tell apart from the members.
  double* ring_avg = ring_avg_.data();
  double* ring_dev = ring_dev_.data();
  const std::uint64_t period = period_, n = n_;
  const auto period_d = static_cast<double>(period);
  double avg_sum = avg_sum_;
  std::uint64_t slot = first % n;
  std::uint64_t avg_slot = first % period;

  // The event being watched and the steps where it is, refreshed when the
  // step reaches the end of its watch.
  constexpr std::uint64_t kNever = ~std::uint64_t{0};
  std::size_t active = active_event_;
  std::uint64_t switch_at = 0, track_from = kNever, peak_end = 0;
  double peak = 0.0, band = 0.0;
  std::uint64_t last_out = 0;
  auto save = [&] {
    if (track_from == kNever) return;
    events_[active].peak = peak;
    events_[active].last_out = last_out;
  };
  auto load = [&](std::uint64_t k) {
    while (active < events_.size() && k >= events_[active].watch_end) ++active;
    if (active < events_.size()) {
      const EventTrack& e = events_[active];
      switch_at = e.watch_end;
      track_from = std::max(e.step, n);
      peak_end = e.peak_end;
      peak = e.peak;
      last_out = e.last_out;
      band = kRecoveryBandPct / 100.0 * e.base;
    } else {
      switch_at = kNever;
      track_from = kNever;
    }
  };
  load(first);

  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t k = first + i;
    if (avg_slot == 0) {  // recompute the running sum exactly once per period
      avg_sum = 0.0;
      for (std::uint64_t m = 0; m < period; ++m) avg_sum += ring_avg[m];
    }
    avg_sum += vc[i] - ring_avg[avg_slot];
    ring_avg[avg_slot] = vc[i];
    if (++avg_slot == period) avg_slot = 0;
    const double vc_avg = avg_sum / (k < period ? static_cast<double>(k + 1) : period_d);

    if (k >= switch_at) {
      save();
      load(k);
    }
    if (k >= track_from) {
      const double dev = std::fabs(vc_avg - ring_dev[slot]);
      if (k < peak_end && dev > peak) peak = dev;
      if (dev > band) last_out = k + 1;
    }
    ring_dev[slot] = vc_avg;
    if (++slot == n) slot = 0;
  }
  save();
  active_event_ = active;
  avg_sum_ = avg_sum;
}

void MetricsSink::close_window(const WindowEnd& w) {
  const std::uint64_t first = w.step - n_;
  const auto n = static_cast<std::size_t>(n_);
  const double omega = 2.0 * std::numbers::pi * sc_.frequency;
  // Sample j of the window sits in ring slot (first + j) % n_: counted on
  // from the window's first slot, without a division per sample.
  const auto slot0 = static_cast<std::size_t>(first % n_);
  auto slot_of = [&](std::size_t j) {
    const std::size_t s = slot0 + j;
    return s >= n ? s - n : s;
  };
  auto vc_at = [&](std::size_t j) { return ring_vc_[slot_of(j)]; };
  auto vref_at = [&](std::size_t j) { return ring_vref_[slot_of(j)]; };
  const auto hv = harmonics(vc_at, n, first, sc_.dt, omega, kThdHarmonics);
  const auto hr = harmonics(vref_at, n, first, sc_.dt, 1.0 * omega, 1);

  double sq = 0.0, err_sq = 0.0, io_sq = 0.0, io_peak = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    sq += vc_at(j) * vc_at(j);
    const double e = vc_at(j) - vref_at(j);
    err_sq += e * e;
    const double io = ring_io_[slot_of(j)];
    io_sq += io * io;
    io_peak = std::fmax(io_peak, std::fabs(io));
  }
  double harm_sq = 0.0;
  for (std::size_t h = 2; h < hv.size(); ++h) harm_sq += std::norm(hv[h]);

  WindowFigures f;
  f.start = static_cast<double>(first) * sc_.dt;
  f.end = w.time;  // as the scenario states it, not k·dt with its rounding
  const double a1 = std::abs(hv[1]);
  f.amplitude_v = a1;
  f.phase_deg =
      std::remainder((std::arg(hv[1]) - std::arg(hr[1])) * 180.0 / std::numbers::pi, 360.0);
  f.amplitude_error_pct = (a1 - w.amplitude) / w.amplitude * 100.0;
  f.thd_pct = std::sqrt(harm_sq) / a1 * 100.0;
  const double rms_sq = sq / static_cast<double>(n);
  const double fund_sq = a1 * a1 / 2.0;
  f.distortion_pct = std::sqrt(std::fmax(0.0, rms_sq - fund_sq) / fund_sq) * 100.0;
  f.rms_error_v = std::sqrt(err_sq / static_cast<double>(n));
  f.io_rms_a = std::sqrt(io_sq / static_cast<double>(n));
  // Below a microampere nothing flows: a crest factor would be noise over noise.
  if (f.io_rms_a > 1e-6) f.io_crest_factor = io_peak / f.io_rms_a;
  fig_.windows.push_back(f);
}

void MetricsSink::end() {
  while (next_window_ < windows_.size() && windows_[next_window_].step <= steps_) {
    close_window(windows_[next_window_++]);
  }
  if (run_len_ >= period_) saturated_steps_ += run_len_;

  for (std::size_t i = 0; i < events_.size(); ++i) {
    const EventTrack& e = events_[i];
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
    } else {
      fig_.warnings.push_back(fmt::format(
          "the deviation after the event at {} s did not settle within {} % before {}", ev.time,
          kRecoveryBandPct, i + 1 < events_.size() ? "the next event" : "the end of the run"));
    }
    fig_.events.push_back(f);
  }
  fig_.peak_il_a = peak_il_;
  fig_.peak_vc_v = peak_vc_;
  fig_.unk_min = unk_min_;
  fig_.unk_max = unk_max_;
  fig_.saturated = saturated_;
  if (saturated_) {
    fig_.saturation_first_s = static_cast<double>(saturation_first_) * sc_.dt;
    fig_.warnings.push_back(fmt::format(
        "the bridge saturates: held at +Vdc or -Vdc for a whole carrier period ({} calls), first "
        "at "
        "t = {:.6f} s, {:.6f} s in total",
        period_, fig_.saturation_first_s, static_cast<double>(saturated_steps_) * sc_.dt));
  }
}

}  // namespace vsi::bench
