/*
 * Packs a run's figures into a byte string and rebuilds them from it. The bytes carry no field
 * names or tags, so encoder and decoder must visit the same fields in the same order, and a change
 * to one needs the same change in the other. The figure tables drive both sides, which keeps the
 * tabled fields in step. Short input, impossible counts, bad flags and leftover bytes all end in
 * BrokenFigures.
 */
#include "bench/run/figures_wire.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bench/figures/figure_table.h"

namespace vsi::bench {
namespace {

class Writer {
 public:
  // Copies the value's bytes as they lie in memory, so both ends must share byte order and type
  // sizes. The assertion keeps out types such as std::string, whose bytes would hold pointers.
  template <class T>
  void raw(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const char*>(&v);
    out_.append(p, sizeof v);
  }
  // Widened to 64 bits so that a count takes 8 bytes whatever the size of size_t.
  void count(std::size_t n) { raw(static_cast<std::uint64_t>(n)); }
  void text(const std::string& s) {
    count(s.size());
    out_ += s;
  }
  // An empty value takes one byte, a present double nine.
  void maybe(const std::optional<double>& v) {
    raw(static_cast<std::uint8_t>(v.has_value()));
    if (v) raw(*v);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Consumes a view from the front without owning the bytes, which must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  T raw() {
    T v;
    // Has to precede the copy, which would otherwise read past the end of short input.
    need(sizeof v);
    std::memcpy(&v, in_.data(), sizeof v);
    in_.remove_prefix(sizeof v);
    return v;
  }
  // A count of items of at least `item_bytes` each: never more than the bytes left can hold.
  std::size_t count(std::size_t item_bytes) {
    const auto n = raw<std::uint64_t>();
    // Dividing avoids the overflow that n * item_bytes could have. With 20 bytes left and items of
    // 8, 20 / 8 = 2, so a count of 3 is refused before a caller sizes a vector by it. item_bytes
    // must not be 0.
    if (n > in_.size() / item_bytes) broken();
    return static_cast<std::size_t>(n);
  }
  std::string text() {
    // With items of one byte, the count is already checked against the bytes left, so the two
    // calls below stay in range.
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

// The figures of each table in table order; a figure kept as an optional goes as a flag and
// its value.
template <class Record, std::size_t N>
void put_figures(Writer& w, const std::array<ItemFigure<Record>, N>& table, const Record& r) {
  for (const ItemFigure<Record>& f : table) {
    if (f.member.optional()) {
      w.maybe(r.*f.member.maybe);
    } else {
      w.raw(r.*f.member.number);
    }
  }
}

template <class Record, std::size_t N>
void get_figures(Reader& in, const std::array<ItemFigure<Record>, N>& table, Record& r) {
  // Takes the same branch per figure as put_figures; a different choice would shift every later
  // field.
  for (const ItemFigure<Record>& f : table) {
    if (f.member.optional()) {
      r.*f.member.maybe = in.maybe();
    } else {
      r.*f.member.number = in.raw<double>();
    }
  }
}

// The fewest bytes one record's figures take: a double, or a flag for an empty optional.
template <class Record, std::size_t N>
constexpr std::size_t least_bytes(const std::array<ItemFigure<Record>, N>& table) {
  std::size_t n = 0;
  // Must stay a lower bound: too large a value would make count() refuse valid input with many
  // empty optionals.
  for (const ItemFigure<Record>& f : table) n += f.member.optional() ? 1 : sizeof(double);
  return n;
}

}  // namespace

std::string encode_figures(const Figures& f) {
  Writer w;
  w.count(f.windows.size());
  for (const WindowFigures& x : f.windows) {
    w.raw(x.start);
    w.raw(x.end);
    put_figures(w, kWindowFigureTable, x);
    w.count(x.harmonics_v.size());
    for (const double h : x.harmonics_v) w.raw(h);
  }
  w.count(f.events.size());
  for (const EventFigures& e : f.events) {
    w.raw(e.time);
    w.text(e.kind);
    w.raw(e.value);
    put_figures(w, kEventFigureTable, e);
    // The flag precedes the four envelope values, whose order here must match the decoder's
    // pointer list.
    w.raw(static_cast<std::uint8_t>(e.envelope.has_value()));
    if (e.envelope) {
      for (const double v : {e.envelope->margin_pct, e.envelope->at_s, e.envelope->allowed_pct,
                             e.envelope->deviation_pct}) {
        w.raw(v);
      }
    }
  }
  for (const RunFigure& r : kRunFigureTable) {
    // Figures that are not kept leave no gap in the bytes; the decoder applies the same test and
    // leaves them at their initial value.
    if (kept(r)) w.raw(f.*r.member);
  }
  w.raw(static_cast<std::uint8_t>(f.saturated));
  w.count(f.warnings.size());
  for (const std::string& s : f.warnings) w.text(s);
  w.raw(static_cast<std::uint8_t>(f.failed));
  // Raw bytes carry a NaN or an infinity through unchanged.
  w.raw(f.non_finite_from_s);
  w.count(f.non_finite_signals.size());
  for (const std::string& s : f.non_finite_signals) w.text(s);
  w.text(f.failure);
  return w.take();
}

Figures decode_figures(std::string_view bytes) {
  // The result is built in a local, so a throw part way hands the caller no half-filled figures.
  Reader r(bytes);
  Figures f;
  // A window is at least its start and end, its figures and a count.
  f.windows.resize(
      r.count(2 * sizeof(double) + least_bytes(kWindowFigureTable) + sizeof(std::uint64_t)));
  for (WindowFigures& x : f.windows) {
    x.start = r.raw<double>();
    x.end = r.raw<double>();
    get_figures(r, kWindowFigureTable, x);
    x.harmonics_v.resize(r.count(sizeof(double)));
    for (double& h : x.harmonics_v) h = r.raw<double>();
  }
  // An event is at least its time, kind (a count), value, figures and envelope flag.
  f.events.resize(
      r.count(2 * sizeof(double) + sizeof(std::uint64_t) + least_bytes(kEventFigureTable) + 1));
  for (EventFigures& e : f.events) {
    e.time = r.raw<double>();
    e.kind = r.text();
    e.value = r.raw<double>();
    get_figures(r, kEventFigureTable, e);
    if (r.flag()) {
      EnvelopeFigure& v = e.envelope.emplace();
      for (double* x : {&v.margin_pct, &v.at_s, &v.allowed_pct, &v.deviation_pct}) {
        *x = r.raw<double>();
      }
    }
  }
  for (const RunFigure& x : kRunFigureTable) {
    if (kept(x)) f.*x.member = r.raw<double>();
  }
  f.saturated = r.flag();
  // Even an empty string takes its 8-byte count, hence the least size per item.
  f.warnings.resize(r.count(sizeof(std::uint64_t)));
  for (std::string& s : f.warnings) s = r.text();
  f.failed = r.flag();
  f.non_finite_from_s = r.raw<double>();
  f.non_finite_signals.resize(r.count(sizeof(std::uint64_t)));
  for (std::string& s : f.non_finite_signals) s = r.text();
  f.failure = r.text();
  // Comes after the last field: bytes still left mean that the two sides disagree on the layout.
  r.finish();
  return f;
}

}  // namespace vsi::bench
