// Saturation of the bridge: its voltage held at a non-zero value, +Vdc or
// −Vdc, for at least a whole carrier period means the modulating gate has
// stopped switching. The scan follows runs of equal bridge sign
// b_k = PWM1_k − PWM2_k across chunks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vsi::bench {

class SaturationScan {
 public:
  explicit SaturationScan(std::uint64_t period = 0) : period_(period) {}
  void reset(std::uint64_t period) { *this = SaturationScan{period}; }

  // Steps first .. first + n − 1 of the gates.
  void scan(const double* pwm1, const double* pwm2, std::size_t n, std::uint64_t first);
  // After the last step: closes the run in progress.
  void finish();

  bool saturated() const { return saturated_; }
  std::uint64_t first_step() const { return first_; }       // where the first such run began
  std::uint64_t saturated_steps() const { return total_; }  // steps in all such runs

 private:
  // Ends the current run: counted if it lasted a whole period.
  void close_run() {
    if (run_len_ >= period_) total_ += run_len_;
  }

  std::uint64_t period_;
  double prev_ = 0.0;          // bridge sign of the current run
  std::uint64_t run_len_ = 0;  // steps in it so far (0: at 0 V)
  std::uint64_t run_start_ = 0;
  std::uint64_t total_ = 0;
  bool saturated_ = false;
  std::uint64_t first_ = 0;
};

}  // namespace vsi::bench
