/*
 * Turns the written form of an acceptance limit, a key with a number or a curve, into a checked
 * Limit, and keeps lists of such limits. make_limit and make_envelope_limit both resolve the key
 * through resolve_key and report failure as no value with a reason in `why`; parse_require wraps
 * them for the command line and throws that reason as BadInput. Every Limit made here points into
 * the one table of limit_keys, so two limits are compared by key address and index.
 */
#include "bench/scenario/limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "bench/errors/errors.h"
#include "bench/text/printable.h"

namespace vsi::bench {

const std::vector<LimitKey>& limit_keys() {
  // Built on the first call and then left unchanged, since each Limit keeps a pointer to an
  // element. Growing the vector later could break those pointers and the address comparisons in
  // same_limit and limit_for.
  static const std::vector<LimitKey> keys = [] {
    std::vector<LimitKey> k;
    std::vector<const WindowFigure*> windows;
    for (const WindowFigure& w : kWindowFigureTable) windows.push_back(&w);
    std::sort(windows.begin(), windows.end(), [](const WindowFigure* a, const WindowFigure* b) {
      return a->column.position < b->column.position;
    });
    for (const WindowFigure* w : windows) {
      if (w->limit != FigureLimit::kNone)
        k.push_back({w->key, LimitScope::kWindow, w->limit, w->key, w, nullptr, nullptr});
    }
    for (const EventFigure& e : kEventFigureTable) {
      if (e.limit != FigureLimit::kNone)
        k.push_back({e.key, LimitScope::kEvent, e.limit, e.key, nullptr, &e, nullptr});
    }
    // The envelope: the event's deviation under a curve (bench/metrics/envelope_watch.h).
    k.push_back({"envelope", LimitScope::kEvent, LimitBound::kEnvelope, "envelope"});
    // A run figure's limit may have another name than the figure: limit_key is what the user
    // writes, r.key the figure it checks.
    for (const RunFigure& r : kRunFigureTable) {
      if (r.limit != FigureLimit::kNone)
        k.push_back({r.limit_key, LimitScope::kRun, r.limit, r.key, nullptr, nullptr, &r});
    }
    return k;
  }();
  return keys;
}

std::string Limit::name() const {
  // Built from the parsed index, not from `spelled`, so w01.thd_pct comes out as w1.thd_pct. The
  // prefix is w or e alone because resolve_key refuses an index on a run key.
  if (!index) return std::string(key->name);
  return fmt::format("{}{}.{}", key->scope == LimitScope::kWindow ? 'w' : 'e', *index, key->name);
}

std::string limit_key_list() {
  std::string s;
  for (const LimitKey& k : limit_keys()) s += (s.empty() ? "" : ", ") + std::string(k.name);
  return s;
}

namespace {

// "w12." or "e0." at the front of `key`: the scope and index it names.
bool split_index(std::string_view& key, LimitScope& scope, std::size_t& index) {
  // On failure `key` is left whole, and resolve_key looks it up as an unindexed name. For
  // "w12.thd_pct" the dot is at 3, the characters before it parse as 12, and `key` becomes
  // "thd_pct".
  if (key.size() < 3 || (key[0] != 'w' && key[0] != 'e')) return false;
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos || dot < 2) return false;
  const char* end = key.data() + dot;
  const auto [p, ec] = std::from_chars(key.data() + 1, end, index);
  // The digits must reach the dot exactly, so "w1x.thd_pct" is refused, as is an index too large
  // for size_t.
  if (ec != std::errc() || p != end) return false;
  scope = key[0] == 'w' ? LimitScope::kWindow : LimitScope::kEvent;
  key.remove_prefix(dot + 1);
  return true;
}

}  // namespace

namespace {

// The key and index `key` names, or none with `why` set.
std::optional<Limit> resolve_key(std::string_view key, std::string& why) {
  Limit lim;
  std::string_view leaf = key;
  LimitScope named = LimitScope::kRun;
  std::size_t index = 0;
  const bool has_index = split_index(leaf, named, index);
  for (const LimitKey& k : limit_keys()) {
    if (k.name == leaf) lim.key = &k;
  }
  if (lim.key == nullptr) {
    why = fmt::format(
        "unknown limit '{}' (known: {}; a window's or event's own as w1.thd_pct, "
        "e0.recovery_s)",
        printable(key, 80), limit_key_list());
    return std::nullopt;
  }
  if (has_index) {
    // `named` is a window or an event here, so any index on a run key ends in this message, as
    // does "w0.recovery_s", whose figure belongs to an event.
    if (lim.key->scope != named) {
      why = fmt::format("{} is a figure of {}, not of {}", lim.key->name,
                        lim.key->scope == LimitScope::kRun      ? "the whole run"
                        : lim.key->scope == LimitScope::kWindow ? "a steady window (w0, w1, ...)"
                                                                : "an event (e0, e1, ...)",
                        named == LimitScope::kWindow ? "a steady window" : "an event");
      return std::nullopt;
    }
    lim.index = index;
  }
  lim.spelled = std::string(key);
  return lim;
}

}  // namespace

std::optional<Limit> make_limit(std::string_view key, double value, std::string& why) {
  std::optional<Limit> lim = resolve_key(key, why);
  if (!lim) return std::nullopt;
  if (lim->key->bound == LimitBound::kEnvelope) {
    why =
        "takes a list of [time after the event in s, allowed deviation in %] pairs, e.g. "
        "[[0, 10], [0.002, 5], [0.02, 1]]";
    return std::nullopt;
  }
  // Zero is a valid limit; NaN and infinity are not, although from_chars accepts the words nan and
  // inf in a --require value.
  if (!(std::isfinite(value) && value >= 0.0)) {
    why = fmt::format("must be a non-negative finite number, got {}", value);
    return std::nullopt;
  }
  lim->value = value;
  return lim;
}

bool is_envelope_key(std::string_view key) {
  // Looks only at the part after the last dot, so "x.envelope" counts too; resolve_key judges the
  // prefix later. Callers need the answer first, to choose between reading a number and reading a
  // curve.
  const std::size_t dot = key.rfind('.');
  return (dot == std::string_view::npos ? key : key.substr(dot + 1)) == "envelope";
}

std::optional<Limit> make_envelope_limit(std::string_view key, std::vector<EnvelopeStep> curve,
                                         std::string& why) {
  std::optional<Limit> lim = resolve_key(key, why);
  if (!lim) return std::nullopt;
  if (lim->key->bound != LimitBound::kEnvelope) {
    why = "must be a number, got a list";
    return std::nullopt;
  }
  if (curve.empty()) {
    why = "needs at least one [time, deviation] pair";
    return std::nullopt;
  }
  // [[0, 10], [0.002, 5]] passes. A curve starting at 0.002 fails, since the time from the event
  // until then would have no bound, and a repeated time fails because the increase must be strict.
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const EnvelopeStep& st = curve[i];
    if (!(std::isfinite(st.from_s) && st.from_s >= 0.0)) {
      why = fmt::format("step {}: the time must be a non-negative finite number of s, got {}", i,
                        st.from_s);
      return std::nullopt;
    }
    if (i == 0 && st.from_s != 0.0) {
      why = fmt::format("the first step must start at 0 s (the event), got {} s", st.from_s);
      return std::nullopt;
    }
    if (i > 0 && !(st.from_s > curve[i - 1].from_s)) {
      why = fmt::format("step {}: the times must increase, got {} s after {} s", i, st.from_s,
                        curve[i - 1].from_s);
      return std::nullopt;
    }
    if (!(std::isfinite(st.pct) && st.pct >= 0.0)) {
      why = fmt::format("step {}: the deviation must be a non-negative finite number of %, got {}",
                        i, st.pct);
      return std::nullopt;
    }
  }
  lim->curve = std::move(curve);
  return lim;
}

const Limit* limit_for(const std::vector<Limit>& limits, const LimitKey* key, std::size_t index) {
  // The general limit is only remembered, because a named one may still follow in the list. With
  // thd_pct = 5 and w1.thd_pct = 3, index 1 gets 3 and index 0 gets 5, in whichever order they
  // stand.
  const Limit* general = nullptr;
  for (const Limit& l : limits) {
    if (l.key != key) continue;
    if (l.index && *l.index == index) return &l;
    if (!l.index) general = &l;
  }
  return general;
}

namespace {

// An envelope as TIME:PCT,TIME:PCT,...
template <typename Bad>
Limit parse_envelope_require(std::string_view key, std::string_view value, const Bad& bad) {
  std::vector<EnvelopeStep> curve;
  const auto number = [&](std::string_view t, double& v) {
    const char* end = t.data() + t.size();
    const auto [p, ec] = std::from_chars(t.data(), end, v);
    return !t.empty() && ec == std::errc() && p == end;
  };
  // An empty value skips the loop and leaves the curve empty, which make_envelope_limit then
  // refuses. "0:10,0.002:5" gives the steps (0, 10) and (0.002, 5).
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view pair = value.substr(0, comma);
    const std::size_t colon = pair.find(':');
    EnvelopeStep st;
    if (colon == std::string_view::npos || !number(pair.substr(0, colon), st.from_s) ||
        !number(pair.substr(colon + 1), st.pct)) {
      throw bad("an envelope is a list of TIME:PCT pairs, e.g. 0:10,0.002:5,0.02:1");
    }
    curve.push_back(st);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  std::string why;
  std::optional<Limit> lim = make_envelope_limit(key, std::move(curve), why);
  if (!lim) throw bad(why);
  lim->origin = "--require";
  return *lim;
}

}  // namespace

Limit parse_require(std::string_view text) {
  const std::size_t eq = text.find('=');
  const auto bad = [&](const std::string& what) {
    return BadInput(fmt::format("--require '{}': {}", printable(text, 80), what));
  };
  if (eq == std::string_view::npos) {
    throw bad("expected KEY=LIMIT, e.g. thd_pct=5 or e0.recovery_s=0.02");
  }
  const std::string_view key = text.substr(0, eq), value = text.substr(eq + 1);
  if (is_envelope_key(key)) return parse_envelope_require(key, value, bad);
  // Stays 0 for not_saturated, whose limit carries no number; make_limit accepts 0.
  double v = 0.0;
  if (key == "not_saturated") {
    if (value != "true") throw bad("not_saturated takes only the value true");
  } else {
    const char* end = value.data() + value.size();
    const auto [p, ec] = std::from_chars(value.data(), end, v);
    if (value.empty() || ec != std::errc() || p != end) throw bad("the limit is not a number");
  }
  std::string why;
  std::optional<Limit> lim = make_limit(key, v, why);
  if (!lim) throw bad(why);
  lim->origin = "--require";
  return *lim;
}

const Limit* same_limit(const std::vector<Limit>& limits, const Limit& limit) {
  // A missing index equals only a missing index, so thd_pct and w1.thd_pct are two limits and may
  // stand side by side.
  for (const Limit& l : limits) {
    if (l.key == limit.key && l.index == limit.index) return &l;
  }
  return nullptr;
}

std::string one_limit_twice(const Limit& a, const Limit& b) {
  return fmt::format("'{}' ({}) and '{}' ({}) are one limit, {}: give it once",
                     printable(a.spelled, 80), a.origin, printable(b.spelled, 80), b.origin,
                     a.name());
}

void require_limits(std::vector<Limit>& limits, const std::vector<std::string>& requires_) {
  // All arguments are parsed and compared among themselves before `limits` is touched, so a
  // BadInput leaves it as it was. Passing them straight to set_limit would let a second --require
  // silently replace the first.
  std::vector<Limit> given;
  for (const std::string& r : requires_) {
    Limit lim = parse_require(r);
    if (const Limit* before = same_limit(given, lim)) {
      throw BadInput("--require: " + one_limit_twice(*before, lim));
    }
    given.push_back(std::move(lim));
  }
  for (Limit& lim : given) set_limit(limits, std::move(lim));
}

void set_limit(std::vector<Limit>& limits, Limit limit) {
  for (Limit& l : limits) {
    if (l.key == limit.key && l.index == limit.index) {
      // The limit keeps its position in the list, while its origin and spelling become the new
      // ones.
      l = std::move(limit);
      return;
    }
  }
  limits.push_back(std::move(limit));
}

}  // namespace vsi::bench
