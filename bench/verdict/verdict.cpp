#include "bench/verdict/verdict.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vsi::bench {
namespace {

// A figure as measured: a value, or none with the reason.
struct Measured {
  std::optional<double> value;
  std::string note;
};

Measured of(double v) {
  if (std::isnan(v)) return {std::nullopt, "not measured"};
  return {v, {}};
}

Measured of_time(const std::optional<double>& v) {
  if (!v) return {std::nullopt, "not settled"};
  return of(*v);
}

Measured window_figure(const WindowFigures& w, std::string_view name) {
  if (name == "amplitude_error_pct") return of(w.amplitude_error_pct);
  if (name == "phase_deg") return of(w.phase_deg);
  if (name == "thd_pct") return of(w.thd_pct);
  if (name == "distortion_pct") return of(w.distortion_pct);
  return of(w.rms_error_v);
}

Measured event_figure(const EventFigures& e, std::string_view name) {
  if (name == "peak_deviation_pct") return of(e.peak_deviation_pct);
  if (name == "recovery_s") return of_time(e.recovery_s);
  return of_time(e.settling_s);
}

Measured run_figure(const Figures& f, std::string_view name) {
  if (name == "peak_il_a") return of(f.peak_il_a);
  if (name == "peak_vc_v") return of(f.peak_vc_v);
  if (name == "unk_peak") return of(std::fmax(std::fabs(f.unk_min), std::fabs(f.unk_max)));
  if (name == "saturated_s") {
    // Saturation seen before a failure stands; none seen is no evidence then.
    if (f.saturated) return {f.saturated_s, {}};
    if (f.failed) return {std::nullopt, "not measured"};
    return {0.0, {}};
  }
  if (!f.loop) return {std::nullopt, "no loop prediction"};
  return of(f.loop->spectral_radius);
}

// An envelope limit on one event: the measured deviation and the allowed one at the worst
// point, the margin between them.
LimitCheck envelope_check(const Limit& lim, std::string figure, const EventFigures& e) {
  LimitCheck c;
  c.key = lim.name();
  c.figure = std::move(figure);
  c.bound = "envelope";
  const std::optional<EnvelopeFigure>& w = e.envelope;
  if (!w || std::isnan(w->margin_pct)) {
    c.note = "not measured";
    return c;
  }
  c.limit = w->allowed_pct;
  c.measured = w->deviation_pct;
  c.margin = w->margin_pct;
  c.pass = w->margin_pct >= 0.0;
  c.note = fmt::format("worst at {:.6g} s after the event", w->at_s);
  return c;
}

LimitCheck check(const Limit& lim, std::string figure, const Measured& m) {
  LimitCheck c;
  c.key = lim.name();
  c.figure = std::move(figure);
  c.bound = lim.key->bound == LimitBound::kBand ? "band" : "max";
  c.limit = lim.value;
  c.measured = m.value;
  c.note = m.note;
  if (m.value) {
    const double x = lim.key->bound == LimitBound::kBand ? std::fabs(*m.value) : *m.value;
    c.margin = lim.value - x;
    c.pass = x <= lim.value;
  }
  return c;
}

// Whether `lim` is the limit that applies to item `i` of its scope (limit_for: a named one
// replaces the general one).
bool applies(const std::vector<Limit>& limits, const Limit& lim, std::size_t i) {
  return limit_for(limits, lim.key, i) == &lim;
}

}  // namespace

std::vector<LimitCheck> check_limits(const std::vector<Limit>& limits, const Figures& f) {
  std::vector<LimitCheck> out;
  for (const LimitKey& key : limit_keys()) {
    for (const Limit& lim : limits) {
      if (lim.key != &key) continue;
      const char prefix = key.scope == LimitScope::kWindow ? 'w' : 'e';
      const std::size_t count = key.scope == LimitScope::kWindow  ? f.windows.size()
                                : key.scope == LimitScope::kEvent ? f.events.size()
                                                                  : 1;
      if (key.scope == LimitScope::kRun) {
        out.push_back(check(lim, std::string(key.figure), run_figure(f, key.figure)));
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (!applies(limits, lim, i)) continue;
        const std::string figure = fmt::format("{}{}.{}", prefix, i, key.figure);
        if (key.bound == LimitBound::kEnvelope) {
          out.push_back(envelope_check(lim, figure, f.events[i]));
          continue;
        }
        out.push_back(check(lim, figure,
                            key.scope == LimitScope::kWindow
                                ? window_figure(f.windows[i], key.figure)
                                : event_figure(f.events[i], key.figure)));
      }
      if (lim.index && *lim.index >= count) {
        out.push_back(check(
            lim, lim.name(),
            {std::nullopt, fmt::format("the run has no {} {}",
                                       key.scope == LimitScope::kWindow ? "steady window" : "event",
                                       *lim.index)}));
      }
    }
  }
  return out;
}

}  // namespace vsi::bench
