// The last fundamental cycle of a few signals: step k lives in slot k % n.
// Memory stays one cycle whatever the run length.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vsi::bench {

template <std::size_t Signals>
class CycleRing {
 public:
  void reset(std::uint64_t n) {
    n_ = n;
    for (auto& r : ring_) r.assign(n, 0.0);
  }

  // Steps first .. first + len − 1 of each signal, src[s][0 .. len).
  void write(std::uint64_t first, const std::array<const double*, Signals>& src, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
      // Up to the ring's wrap.
      const auto slot = static_cast<std::size_t>((first + done) % n_);
      const std::size_t piece = std::min(len - done, static_cast<std::size_t>(n_) - slot);
      for (std::size_t s = 0; s < Signals; ++s) {
        std::copy_n(src[s] + done, piece, ring_[s].data() + slot);
      }
      done += piece;
    }
  }

  // Steps first .. first + n − 1 of signal s, in time order, into out[0 .. n).
  void unroll(std::size_t s, std::uint64_t first, double* out) const {
    const auto slot = static_cast<std::size_t>(first % n_);
    const auto n = static_cast<std::size_t>(n_);
    std::copy(ring_[s].begin() + static_cast<std::ptrdiff_t>(slot), ring_[s].end(), out);
    std::copy_n(ring_[s].begin(), slot, out + (n - slot));
  }

 private:
  std::uint64_t n_ = 1;
  std::array<std::vector<double>, Signals> ring_;
};

}  // namespace vsi::bench
