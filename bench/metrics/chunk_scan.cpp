#include "bench/metrics/chunk_scan.h"

#include <cmath>
#include <cstdint>

#include "bench/metrics/passes.h"
#include "bench/signals/signals.h"

// The helpers below take and return vectors of four doubles; they are always inlined into
// the AVX function, so no call passes one and the ABI note GCC gives for them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vsi::bench {
namespace {

template <typename V>
[[gnu::always_inline]] inline V load(const double* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <typename V, std::size_t W>
[[gnu::always_inline]] inline V splat(double x) {
  V v;
  for (std::size_t l = 0; l < W; ++l) v[l] = x;
  return v;
}

// |x| of every lane: the sign bit cleared (for −0 and NaN this differs from x < 0 ? −x : x
// only in the sign, which no extreme sees).
template <typename V, typename M, std::size_t W>
[[gnu::always_inline]] inline V abs_of(V x) {
  M magnitude;
  for (std::size_t l = 0; l < W; ++l) magnitude[l] = 0x7FFFFFFFFFFFFFFF;
  return reinterpret_cast<V>(reinterpret_cast<M>(x) & magnitude);
}

// The sum of the watched columns at row j. The sums of successive rows are independent, so
// only the running total's one add per row is a chain.
template <typename V, std::size_t... I>
[[gnu::always_inline]] inline V watched_sum(const Chunk& c, std::size_t j,
                                            std::index_sequence<I...> /*columns*/) {
  return (load<V>(c[kWatchedColumns[I]] + j) + ...);
}

// Rows [from, to) of `c`, whose Vdc is one value (unk = s·uk for them all), W at a time.
template <typename V, typename M, std::size_t W>
[[gnu::always_inline]] inline void scan_rows(const Chunk& c, std::size_t from, std::size_t to,
                                             double s, ChunkScan& out, double& total, bool& off) {
  const V sv = splat<V, W>(s), zero = splat<V, W>(0.0), one = splat<V, W>(1.0);
  V il_max = splat<V, W>(out.peak_il), vc_max = splat<V, W>(out.peak_vc);
  V lo = splat<V, W>(out.unk_min), hi = splat<V, W>(out.unk_max);
  V sum = zero, uk_abs = zero;
  M gates = {};
  const double *il = c[kIl], *vc = c[kVc], *uk = c[kUk], *p1 = c[kPwm1], *p2 = c[kPwm2];
  constexpr auto columns = std::make_index_sequence<kWatchedColumns.size()>();
  std::size_t j = from;
  for (; j + W <= to; j += W) {
    const V a = abs_of<V, M, W>(load<V>(il + j)), b = abs_of<V, M, W>(load<V>(vc + j));
    il_max = a > il_max ? a : il_max;
    vc_max = b > vc_max ? b : vc_max;
    const V k = load<V>(uk + j), ka = abs_of<V, M, W>(k);
    uk_abs = ka > uk_abs ? ka : uk_abs;
    const V u = sv * k;
    lo = u < lo ? u : lo;
    hi = u > hi ? u : hi;
    const V g1 = load<V>(p1 + j), g2 = load<V>(p2 + j);
    gates |= ((g1 - g1 == zero) & (g1 != zero) & (g1 != one)) |
             ((g2 - g2 == zero) & (g2 != zero) & (g2 != one));
    sum += watched_sum<V>(c, j, columns) + u;
  }
  double il_m = out.peak_il, vc_m = out.peak_vc, lo_m = out.unk_min, hi_m = out.unk_max;
  double uk_m = 0.0;
  for (std::size_t l = 0; l < W; ++l) {
    il_m = passes::max_of(il_max[l], il_m);
    vc_m = passes::max_of(vc_max[l], vc_m);
    lo_m = passes::min_of(lo[l], lo_m);
    hi_m = passes::max_of(hi[l], hi_m);
    uk_m = passes::max_of(uk_abs[l], uk_m);
    total += sum[l];
    off |= gates[l] != 0;
  }
  for (; j < to; ++j) {
    il_m = passes::max_of(std::fabs(il[j]), il_m);
    vc_m = passes::max_of(std::fabs(vc[j]), vc_m);
    uk_m = passes::max_of(std::fabs(uk[j]), uk_m);
    const double u = s * uk[j];
    lo_m = passes::min_of(u, lo_m);
    hi_m = passes::max_of(u, hi_m);
    off |= off_grid(p1[j]) || off_grid(p2[j]);
    for (const Column col : kWatchedColumns) total += c[col][j];
    total += u;
  }
  out.peak_il = il_m;
  out.peak_vc = vc_m;
  out.unk_min = lo_m;
  out.unk_max = hi_m;
  out.unk_magnitude = passes::max_of(std::fabs(s) * uk_m, out.unk_magnitude);
}

// The chunk in runs of equal Vdc (it changes only at events): the quotient Vbase/Vdc once
// per run.
template <typename V, typename M, std::size_t W>
[[gnu::always_inline]] inline void scan_all(const Chunk& c, double vbase, ChunkScan& s) {
  double total = 0.0;
  bool off = false;
  s.unk_magnitude = 0.0;
  const double* vdc = c[kVdc];
  for (std::size_t i = 0; i < c.size;) {
    const std::size_t len = passes::run_of_equal(vdc + i, c.size - i);
    scan_rows<V, M, W>(c, i, i + len, vbase / vdc[i], s, total, off);
    i += len;
  }
  s.maybe_not_finite = !std::isfinite(total);
  s.gates_off_grid = off;
}

using V2 = double __attribute__((vector_size(16)));
using M2 = std::int64_t __attribute__((vector_size(16)));

void scan_sse2(const Chunk& c, double vbase, ChunkScan& s) {
  scan_all<V2, M2, 2>(c, vbase, s);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
using V4 = double __attribute__((vector_size(32)));
using M4 = std::int64_t __attribute__((vector_size(32)));

[[gnu::target("avx")]] void scan_avx(const Chunk& c, double vbase, ChunkScan& s) {
  scan_all<V4, M4, 4>(c, vbase, s);
}
#endif

}  // namespace

void scan_chunk(const Chunk& c, double vbase, ChunkScan& s) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) {
    scan_avx(c, vbase, s);
    return;
  }
#endif
  scan_sse2(c, vbase, s);
}

}  // namespace vsi::bench
