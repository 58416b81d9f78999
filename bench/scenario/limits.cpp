#include "bench/scenario/limits.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "bench/errors/errors.h"
#include "bench/text/printable.h"

namespace vsi::bench {

const std::vector<LimitKey>& limit_keys() {
  static const std::vector<LimitKey> keys = {
      {"amplitude_error_pct", LimitScope::kWindow, LimitBound::kBand, "amplitude_error_pct", "%"},
      {"phase_deg", LimitScope::kWindow, LimitBound::kBand, "phase_deg", "°"},
      {"thd_pct", LimitScope::kWindow, LimitBound::kMax, "thd_pct", "%"},
      {"distortion_pct", LimitScope::kWindow, LimitBound::kMax, "distortion_pct", "%"},
      {"rms_error_v", LimitScope::kWindow, LimitBound::kMax, "rms_error_v", "V"},
      {"peak_deviation_pct", LimitScope::kEvent, LimitBound::kMax, "peak_deviation_pct", "%"},
      {"recovery_s", LimitScope::kEvent, LimitBound::kMax, "recovery_s", "s"},
      {"settling_s", LimitScope::kEvent, LimitBound::kMax, "settling_s", "s"},
      {"peak_il_a", LimitScope::kRun, LimitBound::kMax, "peak_il_a", "A"},
      {"peak_vc_v", LimitScope::kRun, LimitBound::kMax, "peak_vc_v", "V"},
      {"unk_range", LimitScope::kRun, LimitBound::kBand, "unk_peak", ""},
      {"not_saturated", LimitScope::kRun, LimitBound::kMax, "saturated_s", "s"},
      {"spectral_radius", LimitScope::kRun, LimitBound::kMax, "loop.spectral_radius", ""},
  };
  return keys;
}

std::string Limit::name() const {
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
  if (key.size() < 3 || (key[0] != 'w' && key[0] != 'e')) return false;
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos || dot < 2) return false;
  const char* end = key.data() + dot;
  const auto [p, ec] = std::from_chars(key.data() + 1, end, index);
  if (ec != std::errc() || p != end) return false;
  scope = key[0] == 'w' ? LimitScope::kWindow : LimitScope::kEvent;
  key.remove_prefix(dot + 1);
  return true;
}

}  // namespace

std::optional<Limit> make_limit(std::string_view key, double value, std::string& why) {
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
  if (!(std::isfinite(value) && value >= 0.0)) {
    why = fmt::format("must be a non-negative finite number, got {}", value);
    return std::nullopt;
  }
  lim.value = value;
  lim.spelled = std::string(key);
  return lim;
}

Limit parse_require(std::string_view text) {
  const std::size_t eq = text.find('=');
  const auto bad = [&](const std::string& what) {
    return BadInput(fmt::format("--require '{}': {}", printable(text, 80), what));
  };
  if (eq == std::string_view::npos) {
    throw bad("expected KEY=LIMIT, e.g. thd_pct=5 or e0.recovery_s=0.02");
  }
  const std::string_view key = text.substr(0, eq), value = text.substr(eq + 1);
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
      l = std::move(limit);
      return;
    }
  }
  limits.push_back(std::move(limit));
}

}  // namespace vsi::bench
