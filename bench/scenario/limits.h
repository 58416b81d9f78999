// Acceptance limits: the figures a requirement is written in, each with the
// largest value it may take. A limit comes from the scenario's [limits]
// section or from `--require KEY=LIMIT` on the command line, which replaces
// the section's limit of the same key.
//
// The keys are the figures of bench/figures/figure_table.h that take a limit, and the
// envelope. A key names a figure ("thd_pct") and applies to every steady window or
// event that has it, or names one ("w1.thd_pct", "e0.recovery_s"); for one
// window or event a named limit replaces the general one. The keys:
//
//   window  amplitude_error_pct  band  |amplitude error| in %
//           phase_deg            band  |phase of vc against vref| in °
//           thd_pct              max   THD in %
//           distortion_pct       max   distortion in %
//           rms_error_v          max   RMS of vc − vref in V
//   event   peak_deviation_pct   max   peak deviation in %
//           recovery_s           max   recovery time in s (not settled fails)
//           settling_s           max   settling time in s (not settled fails)
//           envelope             curve the deviation under a stepwise curve of (time after
//                                      the event in s, allowed deviation in %): see
//                                      bench/metrics/envelope_watch.h
//   run     peak_il_a            max   largest |iL| in A
//           peak_vc_v            max   largest |vc| in V
//           unk_range            band  largest |unk| (the modulation index)
//           not_saturated        true  the bridge never saturates
//           spectral_radius      max   the loop model's worst spectral radius
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/figures/figure_table.h"

namespace vsi::bench {

// What a limit key applies to.
using LimitScope = FigureScope;
// How the figure is compared: measured <= limit, >= limit, |measured| <= limit, or the event's
// deviation under the limit's curve everywhere.
using LimitBound = FigureLimit;

// One step of a deviation envelope: from `from_s` after the event on (to the next step's
// time), the deviation may be at most `pct` % of the reference amplitude before the event.
struct EnvelopeStep {
  double from_s = 0.0;
  double pct = 0.0;
};

struct LimitKey {
  std::string_view name;  // "thd_pct"
  LimitScope scope;
  LimitBound bound;
  std::string_view
      figure;  // the figure it checks: "thd_pct", "saturated_s", "loop.spectral_radius"
  // The row of the figure's table it checks (the one of its scope); none for the envelope,
  // checked on the event's deviation.
  const WindowFigure* window = nullptr;
  const EventFigure* event = nullptr;
  const RunFigure* run = nullptr;
};

// Every limit key, in the order the checks are listed: a window's in the order of the table's
// columns, then an event's and the envelope, then the run's.
const std::vector<LimitKey>& limit_keys();

struct Limit {
  const LimitKey* key = nullptr;
  std::optional<std::size_t> index;  // the named window (w) or event (e); none: all of them
  double value = 0.0;
  std::vector<EnvelopeStep> curve;  // an envelope limit's steps, in time order; else empty
  std::string origin;   // where it was set, for messages: "scenario.toml:12", "--require"
  std::string spelled;  // the key as the user wrote it: "w01.thd_pct"
  // The key in its one spelling: "thd_pct", "w1.thd_pct".
  std::string name() const;
};

// The limit of `key` = `value` (`value` is a number, or for not_saturated
// the text "true"), or "" with `why` set. `key` is "thd_pct", "w1.thd_pct",
// "e0.recovery_s", ...: a named index must match the key's scope.
std::optional<Limit> make_limit(std::string_view key, double value, std::string& why);

// The envelope limit of `key` ("envelope", "e0.envelope") with the steps `curve`: at least
// one, times finite, from 0 on and strictly increasing, deviations finite and non-negative; or
// "" with `why` set.
std::optional<Limit> make_envelope_limit(std::string_view key, std::vector<EnvelopeStep> curve,
                                         std::string& why);

// Whether `key` (a limit as written, "e0.envelope") names an envelope limit.
bool is_envelope_key(std::string_view key);

// The limit of `key` for item `index` of its scope among `limits`: a named one replaces the
// general one; nullptr when neither is set.
const Limit* limit_for(const std::vector<Limit>& limits, const LimitKey* key, std::size_t index);

// A `--require KEY=LIMIT` argument (an envelope as e0.envelope=0:10,0.002:5,0.02:1, pairs of
// time:deviation). Throws BadInput naming it.
Limit parse_require(std::string_view text);

// Adds `limit` to `limits`, replacing one of the same key and index.
void set_limit(std::vector<Limit>& limits, Limit limit);

// The limit in `limits` of the same key and index as `limit` (w1 and w01
// are one index), or null.
const Limit* same_limit(const std::vector<Limit>& limits, const Limit& limit);

// Why `a` and `b`, one limit, may not both be given: "'w1.thd_pct'
// (s.toml:4) and 'w01.thd_pct' (s.toml:5) are one limit, w1.thd_pct: give
// it once".
std::string one_limit_twice(const Limit& a, const Limit& b);

// Each `--require KEY=LIMIT` of `requires_` into `limits`, replacing the
// limit of its key there (the documented override). Two of them naming one
// limit are BadInput naming both.
void require_limits(std::vector<Limit>& limits, const std::vector<std::string>& requires_);

// The list of keys for messages: "amplitude_error_pct, phase_deg, ...".
std::string limit_key_list();

}  // namespace vsi::bench
