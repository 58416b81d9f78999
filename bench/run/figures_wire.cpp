#include "bench/run/figures_wire.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vsi::bench {
namespace {

class Writer {
 public:
  template <class T>
  void raw(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const char*>(&v);
    out_.append(p, sizeof v);
  }
  void count(std::size_t n) { raw(static_cast<std::uint64_t>(n)); }
  void text(const std::string& s) {
    count(s.size());
    out_ += s;
  }
  void maybe(const std::optional<double>& v) {
    raw(static_cast<std::uint8_t>(v.has_value()));
    if (v) raw(*v);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  T raw() {
    T v;
    need(sizeof v);
    std::memcpy(&v, in_.data(), sizeof v);
    in_.remove_prefix(sizeof v);
    return v;
  }
  // A count of items of at least `item_bytes` each: never more than the bytes left can hold.
  std::size_t count(std::size_t item_bytes) {
    const auto n = raw<std::uint64_t>();
    if (n > in_.size() / item_bytes) broken();
    return static_cast<std::size_t>(n);
  }
  std::string text() {
    const std::size_t n = count(1);
    std::string s(in_.substr(0, n));
    in_.remove_prefix(n);
    return s;
  }
  bool flag() {
    const auto b = raw<std::uint8_t>();
    if (b > 1) broken();
    return b == 1;
  }
  std::optional<double> maybe() {
    if (!flag()) return std::nullopt;
    return raw<double>();
  }
  void finish() const {
    if (!in_.empty()) broken();
  }

 private:
  void need(std::size_t n) const {
    if (in_.size() < n) broken();
  }
  [[noreturn]] static void broken() {
    throw BrokenFigures("the run's process sent broken figures");
  }
  std::string_view in_;
};

}  // namespace

std::string encode_figures(const Figures& f) {
  Writer w;
  w.count(f.windows.size());
  for (const WindowFigures& x : f.windows) {
    for (const double v : {x.start, x.end, x.amplitude_v, x.phase_deg, x.amplitude_error_pct,
                           x.thd_pct, x.distortion_pct, x.rms_error_v, x.io_rms_a}) {
      w.raw(v);
    }
    w.maybe(x.io_crest_factor);
    w.count(x.harmonics_v.size());
    for (const double h : x.harmonics_v) w.raw(h);
  }
  w.count(f.events.size());
  for (const EventFigures& e : f.events) {
    w.raw(e.time);
    w.text(e.kind);
    w.raw(e.value);
    w.raw(e.peak_deviation_pct);
    w.maybe(e.recovery_s);
    w.maybe(e.settling_s);
    w.raw(static_cast<std::uint8_t>(e.envelope.has_value()));
    if (e.envelope) {
      for (const double v : {e.envelope->margin_pct, e.envelope->at_s, e.envelope->allowed_pct,
                             e.envelope->deviation_pct}) {
        w.raw(v);
      }
    }
  }
  for (const double v : {f.peak_il_a, f.peak_vc_v, f.unk_min, f.unk_max}) w.raw(v);
  w.raw(static_cast<std::uint8_t>(f.saturated));
  w.raw(f.saturation_first_s);
  w.raw(f.saturated_s);
  w.count(f.warnings.size());
  for (const std::string& s : f.warnings) w.text(s);
  w.raw(static_cast<std::uint8_t>(f.failed));
  w.raw(f.non_finite_from_s);
  w.count(f.non_finite_signals.size());
  for (const std::string& s : f.non_finite_signals) w.text(s);
  w.text(f.failure);
  return w.take();
}

Figures decode_figures(std::string_view bytes) {
  Reader r(bytes);
  Figures f;
  // A window is at least its nine doubles, a flag and a count.
  f.windows.resize(r.count(9 * sizeof(double) + 1 + sizeof(std::uint64_t)));
  for (WindowFigures& x : f.windows) {
    for (double* v : {&x.start, &x.end, &x.amplitude_v, &x.phase_deg, &x.amplitude_error_pct,
                      &x.thd_pct, &x.distortion_pct, &x.rms_error_v, &x.io_rms_a}) {
      *v = r.raw<double>();
    }
    x.io_crest_factor = r.maybe();
    x.harmonics_v.resize(r.count(sizeof(double)));
    for (double& h : x.harmonics_v) h = r.raw<double>();
  }
  f.events.resize(r.count(3 * sizeof(double) + sizeof(std::uint64_t) + 3));
  for (EventFigures& e : f.events) {
    e.time = r.raw<double>();
    e.kind = r.text();
    e.value = r.raw<double>();
    e.peak_deviation_pct = r.raw<double>();
    e.recovery_s = r.maybe();
    e.settling_s = r.maybe();
    if (r.flag()) {
      EnvelopeFigure& v = e.envelope.emplace();
      for (double* x : {&v.margin_pct, &v.at_s, &v.allowed_pct, &v.deviation_pct}) {
        *x = r.raw<double>();
      }
    }
  }
  for (double* v : {&f.peak_il_a, &f.peak_vc_v, &f.unk_min, &f.unk_max}) *v = r.raw<double>();
  f.saturated = r.flag();
  f.saturation_first_s = r.raw<double>();
  f.saturated_s = r.raw<double>();
  f.warnings.resize(r.count(sizeof(std::uint64_t)));
  for (std::string& s : f.warnings) s = r.text();
  f.failed = r.flag();
  f.non_finite_from_s = r.raw<double>();
  f.non_finite_signals.resize(r.count(sizeof(std::uint64_t)));
  for (std::string& s : f.non_finite_signals) s = r.text();
  f.failure = r.text();
  r.finish();
  return f;
}

}  // namespace vsi::bench
