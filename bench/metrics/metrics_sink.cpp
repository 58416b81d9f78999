#include "bench/metrics/metrics_sink.h"

#include <fmt/format.h>

#include <algorithm>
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

  // Peaks and the modulation range: plain reductions.
  double pil = peak_il_, pvc = peak_vc_, umin = unk_min_, umax = unk_max_;
  for (std::size_t i = 0; i < size; ++i) {
    const double ail = std::fabs(il[i]);
    const double avc = std::fabs(vc[i]);
    pil = ail > pil ? ail : pil;
    pvc = avc > pvc ? avc : pvc;
    const double unk = (kVbase / vdc[i]) * uk[i];
    umin = unk < umin ? unk : umin;
    umax = unk > umax ? unk : umax;
  }
  peak_il_ = pil, peak_vc_ = pvc, unk_min_ = umin, unk_max_ = umax;

  // Saturation: the bridge voltage held at a non-zero value for a whole
  // carrier period means the modulating gate has stopped switching.
  for (std::size_t i = 0; i < size; ++i) {
    const double v = p1[i] - p2[i];
    if (v != 0.0 && v == prev_v_) {
      ++run_len_;
      if (run_len_ == period_ && !saturated_) {
        saturated_ = true;
        saturation_first_ = run_start_;
      }
    } else {
      if (run_len_ >= period_) saturated_steps_ += run_len_;
      run_len_ = v != 0.0 ? 1 : 0;
      run_start_ = c.first_step + i;
      prev_v_ = v;
    }
  }

  // The last cycle is kept only where a window or an event will look at it.
  const std::uint64_t first = c.first_step;
  const std::uint64_t last = first + size;  // one past
  const bool windows_here =
      next_window_ < windows_.size() && last + n_ > windows_[next_window_].step;
  const bool events_here = !events_.empty() && last + n_ + period_ > events_.front().step;
  if (!windows_here && !events_here) return;

  std::uint64_t slot = first % n_;
  std::uint64_t avg_slot = first % period_;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t k = first + i;
    if (windows_here) {
      while (next_window_ < windows_.size() && windows_[next_window_].step == k) {
        close_window(windows_[next_window_++]);
      }
      ring_vc_[slot] = vc[i];
      ring_vref_[slot] = vref[i];
      ring_io_[slot] = io[i];
    }
    if (events_here) {
      // vc averaged over the last carrier period: switching ripple does not
      // repeat from one fundamental cycle to the next and is not deviation.
      if (avg_slot == 0) {  // recompute the running sum exactly once per period
        avg_sum_ = 0.0;
        for (double v : ring_avg_) avg_sum_ += v;
      }
      avg_sum_ += vc[i] - ring_avg_[avg_slot];
      ring_avg_[avg_slot] = vc[i];
      if (++avg_slot == period_) avg_slot = 0;
      const double vc_avg = avg_sum_ / static_cast<double>(k < period_ ? k + 1 : period_);

      while (active_event_ < events_.size() && k >= events_[active_event_].watch_end) {
        ++active_event_;
      }
      if (active_event_ < events_.size() && k >= events_[active_event_].step && k >= n_) {
        EventTrack& e = events_[active_event_];
        const double dev = std::fabs(vc_avg - ring_dev_[slot]);
        if (k < e.peak_end && dev > e.peak) e.peak = dev;
        if (dev > kRecoveryBandPct / 100.0 * e.base) e.last_out = k + 1;
      }
      ring_dev_[slot] = vc_avg;
    }
    if (++slot == n_) slot = 0;
  }
}

void MetricsSink::close_window(const WindowEnd& w) {
  const std::uint64_t first = w.step - n_;
  const auto n = static_cast<std::size_t>(n_);
  const double omega = 2.0 * std::numbers::pi * sc_.frequency;
  auto vc_at = [&](std::size_t j) { return ring_vc_[(first + j) % n_]; };
  auto vref_at = [&](std::size_t j) { return ring_vref_[(first + j) % n_]; };
  const auto hv = harmonics(vc_at, n, first, sc_.dt, omega, kThdHarmonics);
  const auto hr = harmonics(vref_at, n, first, sc_.dt, 1.0 * omega, 1);

  double sq = 0.0, err_sq = 0.0, io_sq = 0.0, io_peak = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    sq += vc_at(j) * vc_at(j);
    const double e = vc_at(j) - vref_at(j);
    err_sq += e * e;
    const double io = ring_io_[(first + j) % n_];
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
