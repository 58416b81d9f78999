// The figures from synthetic waveforms whose answers are known in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <random>

#include "bench/errors/errors.h"
#include "bench/metrics/envelope_watch.h"
#include "bench/metrics/event_deviation.h"
#include "bench/metrics/gate_watch.h"
#include "bench/metrics/metrics_sink.h"
#include "bench/record/sink.h"

namespace {

using namespace vsi::bench;

constexpr double kPi = std::numbers::pi;

// 50 Hz at dt 10 us: 2000 steps per cycle; fs 10 kHz: a carrier period of 12 calls.
Scenario synthetic(std::vector<Event> events, double duration) {
  Scenario sc;
  sc.dt = 10e-6;
  sc.duration = duration;
  sc.events = std::move(events);
  return sc;
}

// Streams step_count(sc) samples from `fill(k, t, sample)` through a MetricsSink.
template <typename Fill>
Figures analyse(const Scenario& sc, Fill fill) {
  MetricsSink metrics(sc);
  auto rec = std::make_unique<Recorder>(std::vector<Sink*>{&metrics});
  RunInfo info;
  info.scenario = &sc;
  info.steps = step_count(sc);
  rec->begin(info);
  for (std::uint64_t k = 0; k < info.steps; ++k) {
    Sample s{};
    s[kT] = static_cast<double>(k) * sc.dt;
    s[kVdc] = 400.0;
    s[kPwm1] = 1.0;
    s[kPwm2] = (k % 12 < 6) ? 1.0 : 0.0;  // switching normally
    fill(k, s[kT], s);
    rec->push(s);
  }
  rec->end();
  return metrics.figures();
}

TEST(Metrics, SteadyWindowsFromOneCycleDft) {
  const double w = 2 * kPi * 50;
  const double a1 = 300.0, phi = -10.0 * kPi / 180.0, a3 = 6.0, a7 = 3.0, ar = 4.0;
  const Scenario sc = synthetic({{0.1, EventKind::kVdc, 380.0}}, 0.15);
  const Figures f = analyse(sc, [&](std::uint64_t, double t, Sample& s) {
    s[kVref] = 311.0 * std::sin(w * t);
    // Harmonics 3 and 7 count in the THD; the 5 kHz term (harmonic 100)
    // only in the distortion.
    s[kVc] = a1 * std::sin(w * t + phi) + a3 * std::sin(3 * w * t) + a7 * std::cos(7 * w * t) +
             ar * std::sin(100 * w * t + 0.3);
  });
  ASSERT_EQ(f.windows.size(), 2u);
  EXPECT_NEAR(f.windows[0].start, 0.08, 1e-12);
  EXPECT_NEAR(f.windows[0].end, 0.10, 1e-12);
  EXPECT_NEAR(f.windows[1].start, 0.13, 1e-12);
  EXPECT_NEAR(f.windows[1].end, 0.15, 1e-12);
  // |a1·e^{iφ} − 311|² / 2 is the fundamental's share of the error.
  const double fund_err = std::abs(std::polar(a1, phi) - 311.0);
  const double rms_err = std::sqrt((fund_err * fund_err + a3 * a3 + a7 * a7 + ar * ar) / 2.0);
  for (const WindowFigures& win : f.windows) {
    EXPECT_NEAR(win.amplitude_v, a1, 1e-9);
    EXPECT_NEAR(win.phase_deg, -10.0, 1e-9);
    EXPECT_NEAR(win.amplitude_error_pct, (a1 - 311.0) / 311.0 * 100.0, 1e-9);
    EXPECT_NEAR(win.thd_pct, std::hypot(a3, a7) / a1 * 100.0, 1e-9);
    EXPECT_NEAR(win.distortion_pct, std::sqrt(a3 * a3 + a7 * a7 + ar * ar) / a1 * 100.0, 1e-7);
    EXPECT_NEAR(win.rms_error_v, rms_err, 1e-9);
  }
}

// The load current's RMS and crest factor per window: none while the load is open, a sine's
// sqrt(2), and the peakier current of a rectifier (pulses at the voltage peaks).
TEST(Metrics, LoadCurrentRmsAndCrestFactor) {
  const double w = 2 * kPi * 50;
  const Scenario sc =
      synthetic({{0.04, EventKind::kLoadR, 4.84}, {0.08, EventKind::kLoadR, 9.0}}, 0.12);
  const Figures f = analyse(sc, [&](std::uint64_t, double t, Sample& s) {
    s[kVref] = 311.0 * std::sin(w * t);
    s[kVc] = s[kVref];
    if (t >= 0.08) {
      s[kIo] = 100.0 * std::pow(std::sin(w * t), 9);
    } else if (t >= 0.04) {
      s[kIo] = 64.0 * std::sin(w * t);
    }
  });
  ASSERT_EQ(f.windows.size(), 3u);
  EXPECT_EQ(f.windows[0].io_rms_a, 0.0);
  EXPECT_FALSE(f.windows[0].io_crest_factor.has_value());
  EXPECT_NEAR(f.windows[1].io_rms_a, 64.0 / std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(*f.windows[1].io_crest_factor, std::sqrt(2.0), 1e-9);
  // 100 sin^9: the mean of sin^18 over a cycle is C(18, 9) / 2^18 = 12155 / 65536.
  const double rms = 100.0 * std::sqrt(12155.0 / 65536.0);
  EXPECT_NEAR(f.windows[2].io_rms_a, rms, 1e-6);
  EXPECT_NEAR(*f.windows[2].io_crest_factor, 100.0 / rms, 1e-6);
}

// vc drops by 10 % for good at a zero crossing, with a carrier-rate ripple
// of ±10 V on top (more than the 2 % band of 6.2 V). The deviation
// |vc(t) − vc(t − T)| is then 31.1·|sin ωt| for one period and 0 after: a
// 10 % peak, and the last excursion above 2 % at T − asin(0.2)/ω.
TEST(Metrics, EventDeviationIgnoresSwitchingRipple) {
  const double w = 2 * kPi * 50;
  const Scenario sc = synthetic({{0.1, EventKind::kLoadR, 4.84}}, 0.2);
  const Figures f = analyse(sc, [&](std::uint64_t k, double t, Sample& s) {
    s[kVref] = 311.0 * std::sin(w * t);
    const double ripple = (k % 12 < 6) ? 10.0 : -10.0;
    s[kVc] = (t < 0.1 - 1e-9 ? 311.0 : 279.9) * std::sin(w * t) + ripple;
  });
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].kind, "load_R");
  EXPECT_NEAR(f.events[0].peak_deviation_pct, 10.0, 0.01);
  ASSERT_TRUE(f.events[0].recovery_s.has_value());
  EXPECT_NEAR(*f.events[0].recovery_s, 0.02 - std::asin(0.2) / w, 1e-4);
}

// The carrier average, one step at a time: a_k from the running sum S over
// the last p steps, S reset at each period start to the sum of the period
// just ended (or, for one not seen whole, to the ring's), then d_k.
struct StepByStepDeviation {
  std::uint64_t p, n;
  std::vector<double> ring, cycle;
  double sum = 0.0, next = 0.0;
  bool whole = false;
  std::vector<double> d = {};  // by step, NaN where not computed

  double step(std::uint64_t k, double vc) {
    const std::uint64_t slot = k % p;
    if (slot == 0) {
      if (!whole) {
        next = 0.0;
        for (double r : ring) next += r;
      }
      sum = next;
      next = 0.0;
      whole = true;
    }
    sum += vc - ring[slot];
    next += vc;
    ring[slot] = vc;
    const double a = sum / static_cast<double>(k < p ? k + 1 : p);
    const double dk = std::fabs(a - cycle[k % n]);
    cycle[k % n] = a;
    return dk;
  }
};

// The periods run side by side within a chunk; every a_k, and so every d_k,
// stays the same double as step by step. Each event here looks at one step
// (its peak is d at that step) and its last excursion above a band, for
// carrier periods shorter and longer than a chunk, chunks of odd lengths,
// and a watch that starts in the middle of a period.
TEST(EventDeviation, PeriodsSideBySideGiveTheStepByStepDeviation) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-400.0, 400.0);
  for (const std::uint64_t p : {1u, 2u, 3u, 7u, 100u, 101u, 1500u}) {
    const std::uint64_t n = 20 * p + 3, steps = 12000 + 40 * p;
    std::vector<double> vc(steps);
    for (double& x : vc) x = u(rng) * (rng() % 4 == 0 ? 1e-3 : 1.0);
    std::vector<EventWatch> watch;
    for (std::uint64_t s = n + p + 2100 + p / 3; s + 30 < steps; s += 97 + rng() % 300) {
      watch.push_back({s, s + 1, s + 30, 1.0, 50.0, 50.0});
    }
    for (EventWatch& w : watch) w.watch_end = std::min(w.watch_end, steps);
    EventDeviation dev;
    dev.reset(watch, n, p);
    StepByStepDeviation ref{p, n, std::vector<double>(p), std::vector<double>(n)};
    ref.d.assign(steps, NAN);
    const std::uint64_t first_event = watch.front().step;
    for (std::uint64_t first = 0, i = 0; first < steps; ++i) {
      const std::uint64_t len = std::min<std::uint64_t>(steps - first, 1 + (i * 389) % 1024);
      dev.consume(vc.data() + first, len, first);
      if (first + len + n + p > first_event) {
        for (std::uint64_t k = first; k < first + len; ++k) ref.d[k] = ref.step(k, vc[k]);
      }
      first += len;
    }
    for (const EventWatch& w : dev.events()) {
      const std::uint64_t s = w.step;
      EXPECT_EQ(w.peak, std::max(0.0, ref.d[s])) << "p " << p << " step " << s;
      std::uint64_t last_out = 0;
      for (std::uint64_t k = s; k < w.watch_end; ++k)
        last_out = ref.d[k] > w.band ? k + 1 : last_out;
      EXPECT_EQ(w.last_out, last_out) << "p " << p << " step " << s;
    }
  }
}

TEST(Metrics, DeviationThatNeverSettlesHasNoRecovery) {
  const double w = 2 * kPi * 50;
  const Scenario sc = synthetic({{0.05, EventKind::kAmplitude, 200.0}}, 0.12);
  const Figures f = analyse(sc, [&](std::uint64_t, double t, Sample& s) {
    s[kVref] = 311.0 * std::sin(w * t);
    // After the event a 40 Hz component beats against the cycle before.
    s[kVc] = 311.0 * std::sin(w * t) + (t >= 0.05 ? 30.0 * std::sin(2 * kPi * 40 * t) : 0.0);
  });
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_FALSE(f.events[0].recovery_s.has_value());
  EXPECT_GT(f.events[0].peak_deviation_pct, 2.0);
  EXPECT_FALSE(f.warnings.empty());
}

TEST(Metrics, PeaksAndModulationRange) {
  const Scenario sc = synthetic({}, 0.05);
  const Figures f = analyse(sc, [&](std::uint64_t k, double, Sample& s) {
    s[kIl] = k == 1234 ? -75.5 : 10.0;
    s[kVc] = k == 777 ? 330.25 : -100.0;
    s[kUk] = k == 99 ? -1.2 : (k == 4000 ? 0.9 : 0.1);  // uk, per unit
    s[kVdc] = k < 2000 ? 400.0 : 311.0;
  });
  EXPECT_EQ(f.peak_il_a, 75.5);
  EXPECT_EQ(f.peak_vc_v, 330.25);
  EXPECT_DOUBLE_EQ(f.unk_min, -1.2 * 311.0 / 400.0);
  EXPECT_DOUBLE_EQ(f.unk_max, 0.9);
  EXPECT_FALSE(f.saturated);
}

// The bridge held at +Vdc or −Vdc for a whole carrier period (12 calls here)
// is saturation; one call short of it is not. Both gates at 1 (0 V) is not.
TEST(Metrics, SaturationNeedsAWholeCarrierPeriod) {
  struct Case {
    std::uint64_t held;
    double p1, p2;
    bool saturated;
  };
  for (const Case& c : {Case{11, 1, 0, false}, Case{12, 1, 0, true}, Case{12, 0, 1, true},
                        Case{500, 1, 1, false}}) {
    const Scenario sc = synthetic({}, 0.05);
    const Figures f = analyse(sc, [&](std::uint64_t k, double, Sample& s) {
      s[kPwm2] = 1.0;  // 0 V outside the stretch
      if (k >= 3000 && k < 3000 + c.held) s[kPwm1] = c.p1, s[kPwm2] = c.p2;
    });
    EXPECT_EQ(f.saturated, c.saturated) << "held " << c.held;
    if (c.saturated) {
      EXPECT_NEAR(f.saturation_first_s, 3000 * 10e-6, 1e-12);
      EXPECT_FALSE(f.warnings.empty());
    }
  }
}

// A gate other than 0 or 1 fails the run with its first step, wherever it
// lies in a chunk (each position of a short chunk with an odd tail, and a
// full chunk); NaN and infinities are the finiteness watch's, -0 is 0.
TEST(GateWatch, FirstGateThatIsNoSwitchState) {
  struct Case {
    double value;
    bool fails;
  };
  for (const std::size_t rows : {std::size_t{37}, kChunkSteps}) {
    for (const Case c : {Case{0.5, true}, Case{-1.0, true}, Case{2.0, true}, Case{1e-300, true},
                         Case{-0.0, false}, Case{NAN, false}, Case{INFINITY, false}}) {
      for (std::size_t at = 0; at<rows; at += rows> 64 ? 101 : 1) {
        auto chunk = std::make_unique<Chunk>();
        chunk->first_step = 4096;
        chunk->size = rows;
        for (std::size_t i = 0; i < rows; ++i) {
          chunk->col[kT][i] = static_cast<double>(4096 + i) * 1e-6;
          chunk->col[kPwm1][i] = 1.0;
          chunk->col[kPwm2][i] = i % 3 == 0 ? 1.0 : 0.0;
        }
        chunk->col[kPwm2][at] = c.value;
        if (at + 1 < rows) chunk->col[kPwm1][at + 1] = 0.25;  // later, in the other gate
        GateWatch gates;
        gates.begin({});
        gates.consume(*chunk);
        if (!c.fails && at + 1 == rows) {
          EXPECT_NO_THROW(gates.end()) << c.value << " at " << at;
          continue;
        }
        try {
          gates.end();
          ADD_FAILURE() << "no failure for " << c.value << " at " << at;
        } catch (const RunFailed& e) {
          const std::string step = "(step " + std::to_string(4096 + at + (c.fails ? 0 : 1)) + ")";
          EXPECT_NE(std::string(e.what()).find(step), std::string::npos) << e.what();
          EXPECT_NE(std::string(e.what()).find(c.fails ? "PWM2" : "PWM1 = 0.25"), std::string::npos)
              << e.what();
        }
      }
    }
  }
}

// One definition of the steady windows for the figures and the report: the
// last whole cycle (2000 steps here) before each event and before the end.
// Events that take effect at the same step share one window; an event with
// less than a cycle before it has none, and says so.
TEST(SteadyWindows, OneWindowPerDistinctEndStep) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<std::uint64_t> ends;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"no events", {}, {10000}, 0},
      {"one event", {{0.05, EventKind::kLoadR, 10.0}}, {5000, 10000}, 0},
      {"two events within one step (0.050001 and 0.050002 s, both at step 5001)",
       {{0.050001, EventKind::kLoadR, 10.0}, {0.050002, EventKind::kAmplitude, 200.0}},
       {5001, 10000},
       0},
      {"an event before a whole cycle",
       {{0.01, EventKind::kVdc, 380.0}, {0.06, EventKind::kVdc, 400.0}},
       {6000, 10000},
       1},
      {"two events within one step before a whole cycle, one warning each",
       {{0.010001, EventKind::kVdc, 380.0}, {0.010002, EventKind::kVdc, 400.0}},
       {10000},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scenario sc = synthetic(c.events, 0.1);
    const SteadyWindows sw = steady_windows(sc, step_count(sc));
    std::vector<std::uint64_t> ends;
    for (const SteadyWindow& w : sw.windows) {
      ends.push_back(w.end);
      EXPECT_EQ(w.end - w.first, 2000u);
    }
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(sw.warnings.size(), c.warnings);
  }
}

// Two events within one step: the figures have that window once, with the
// amplitude in force before both, and with its spectrum once.
TEST(SteadyWindows, TwoEventsWithinOneStepGiveTheirWindowOnce) {
  const double w = 2 * kPi * 50;
  const Scenario sc = synthetic(
      {{0.050001, EventKind::kAmplitude, 200.0}, {0.050002, EventKind::kAmplitude, 250.0}}, 0.1);
  const Figures f = analyse(sc, [&](std::uint64_t, double t, Sample& s) {
    s[kVref] = s[kVc] = (t < 0.05 ? 311.0 : 250.0) * std::sin(w * t);
  });
  ASSERT_EQ(f.windows.size(), 2u);
  EXPECT_NEAR(f.windows[0].amplitude_v, 311.0, 1e-6);
  EXPECT_NEAR(f.windows[0].amplitude_error_pct, 0.0, 1e-6);  // against 311 V, not 200 V
  EXPECT_EQ(f.windows[0].harmonics_v.size(), static_cast<std::size_t>(kThdHarmonics));
  EXPECT_EQ(f.windows[0].harmonics_v[0], f.windows[0].amplitude_v);
  // Both change the operating point at step 5001 and share its deviation
  // (the first one alone saw a watch of no steps and reported 0 % and 0 s),
  // in % of the 311 V in force before both.
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_GT(f.events[0].peak_deviation_pct, 10.0);
  EXPECT_EQ(f.events[0].peak_deviation_pct, f.events[1].peak_deviation_pct);
  EXPECT_EQ(f.events[0].recovery_s, f.events[1].recovery_s);
  EXPECT_NE(f.events[0].recovery_s, std::optional<double>(0.0));
  EXPECT_EQ(std::count_if(f.warnings.begin(), f.warnings.end(),
                          [](const std::string& m) {
                            return m.find("same step (5001)") != std::string::npos;
                          }),
            1);
}

}  // namespace

// The envelope's worst margin is the same whatever the chunks the deviation comes in, counts
// each step of the curve from its own time on, starts where d_k is defined (a cycle into the
// run) and stops at the end of the event's watch.
TEST(EnvelopeWatch, WorstMarginOverChunksAndCurveSteps) {
  using vsi::bench::EnvelopeStep;
  using vsi::bench::EnvelopeWatch;
  using vsi::bench::Limit;
  std::string why;
  // From the event: 10 % allowed, from 3 steps after it 4 %, from 6 steps after it 1 %.
  std::optional<Limit> lim =
      vsi::bench::make_envelope_limit("envelope", {{0.0, 10.0}, {3e-6, 4.0}, {6e-6, 1.0}}, why);
  ASSERT_TRUE(lim) << why;
  // One event at step 20 watched up to step 30, base 100 V, so d in V is d in %.
  const std::vector<double> d = [] {
    std::vector<double> v(40, 0.5);
    v[15] = 50.0;  // before the event: not watched
    v[21] = 8.0;   // margin 2 under the first step
    v[24] = 3.5;   // margin 0.5 under the second
    v[27] = 1.25;  // margin −0.25 under the third: the worst
    v[32] = 90.0;  // after the watch
    return v;
  }();
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, d.size()}) {
    EnvelopeWatch w;
    w.reset(vsi::bench::envelope_items({*lim}, {20}, {30}, {100.0}, 1e-6), 10, 1e-6);
    for (std::size_t k = 0; k < d.size(); k += chunk) {
      w.consume(d.data() + k, std::min(chunk, d.size() - k), k);
    }
    ASSERT_TRUE(w.worst(0).has_value()) << chunk;
    EXPECT_DOUBLE_EQ(w.worst(0)->margin_pct, -0.25) << chunk;
    EXPECT_DOUBLE_EQ(w.worst(0)->allowed_pct, 1.0) << chunk;
    EXPECT_DOUBLE_EQ(w.worst(0)->deviation_pct, 1.25) << chunk;
    EXPECT_NEAR(w.worst(0)->at_s, 7e-6, 1e-15) << chunk;
  }
  // Without an envelope limit the event is not watched.
  EnvelopeWatch none;
  none.reset(vsi::bench::envelope_items({}, {20}, {30}, {100.0}, 1e-6), 10, 1e-6);
  none.consume(d.data(), d.size(), 0);
  EXPECT_FALSE(none.worst(0).has_value());
}
