/*
 * Turns a run's figures into one list of pass or fail entries, each with its margin to the limit.
 * check_limits walks the known limit keys, finds the limits given for each, and passes every
 * window, event or run-wide figure concerned to check, or to envelope_check for envelope bounds.
 * Both helpers fill in pass and margin only when a measurement exists; otherwise those fields keep
 * their defaults and the note gives the reason.
 */
#include "bench/verdict/verdict.h"

#include <fmt/format.h>

#include <cmath>

namespace vsi::bench {
namespace {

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

// The margin is signed so that zero or more means a pass, whichever side the bound is on. A NaN
// value fails, since each comparison with it is false.
LimitCheck check(const Limit& lim, std::string figure, const Measured& m) {
  LimitCheck c;
  c.key = lim.name();
  c.figure = std::move(figure);
  c.bound = std::string(limit_sign_name(lim.key->bound));
  c.limit = lim.value;
  c.measured = m.value;
  c.note = std::string(m.note);
  if (m.value) {
    switch (lim.key->bound) {
      case LimitBound::kMin:
        c.margin = *m.value - lim.value;
        c.pass = *m.value >= lim.value;
        break;
      case LimitBound::kBand:
        // The band is symmetric about zero: with a limit of 5, a measured -3 leaves a margin of 2,
        // and -6 gives -1 and fails.
        c.margin = lim.value - std::fabs(*m.value);
        c.pass = std::fabs(*m.value) <= lim.value;
        break;
      case LimitBound::kMax:
      case LimitBound::kEnvelope:  // checked by envelope_check
      case LimitBound::kNone:
        c.margin = lim.value - *m.value;
        c.pass = *m.value <= lim.value;
        break;
    }
  }
  return c;
}

// Whether `lim` is the limit that applies to item `i` of its scope (limit_for: a named one
// replaces the general one).
bool applies(const std::vector<Limit>& limits, const Limit& lim, std::size_t i) {
  // Compares addresses, so lim must be an element of limits itself; a copy would never match.
  return limit_for(limits, lim.key, i) == &lim;
}

}  // namespace

std::vector<LimitCheck> check_limits(const std::vector<Limit>& limits, const Figures& f) {
  std::vector<LimitCheck> out;
  for (const LimitKey& key : limit_keys()) {
    for (const Limit& lim : limits) {
      // Keys are matched by address too, so entries come out grouped in limit_keys() order, and in
      // the given order within a key.
      if (lim.key != &key) continue;
      const char prefix = key.scope == LimitScope::kWindow ? 'w' : 'e';
      const std::size_t count = key.scope == LimitScope::kWindow  ? f.windows.size()
                                : key.scope == LimitScope::kEvent ? f.events.size()
                                                                  : 1;
      if (key.scope == LimitScope::kRun) {
        out.push_back(check(lim, std::string(key.figure), key.run->measured(f)));
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (!applies(limits, lim, i)) continue;
        const std::string figure = fmt::format("{}{}.{}", prefix, i, key.figure);
        if (key.bound == LimitBound::kEnvelope) {
          // Reads events[i] while count follows the key's scope, so an envelope key must have
          // event scope.
          out.push_back(envelope_check(lim, figure, f.events[i]));
          continue;
        }
        out.push_back(check(lim, figure,
                            key.scope == LimitScope::kWindow
                                ? key.window->member.measured(f.windows[i])
                                : key.event->member.measured(f.events[i])));
      }
      // The loop above stops before count, so a limit naming index 2 in a run with two events
      // would otherwise leave no entry.
      if (lim.index && *lim.index >= count) {
        const std::string missing =
            fmt::format("the run has no {} {}",
                        key.scope == LimitScope::kWindow ? "steady window" : "event", *lim.index);
        out.push_back(check(lim, lim.name(), Measured{std::nullopt, missing}));
      }
    }
  }
  return out;
}

}  // namespace vsi::bench
