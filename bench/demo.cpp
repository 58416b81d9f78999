// Short demo of the block at its default operating point: fs 10 kHz with a
// 10 us step (11 + 1 calls per carrier period), a 311 V, 50 Hz reference
// and a 400 V DC link, with the measured voltage following the reference.
#include <cmath>
#include <cstdio>
#include <exception>

#include "bench/loader/private_module.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : VSI_DEFAULT_BLOCK_LIBRARY;
  try {
    const vsi::host::PrivateModule block(path);
    const double dt = 10e-6;
    std::printf("call  t[s]      PWM1 PWM2  uk[pu]       rd[pu]       vk          ek\n");
    for (int k = 1; k <= 36; ++k) {
      const double t = 0.2 + k * dt;
      const double vref = 311.0 * std::sin(2.0 * M_PI * 50.0 * t);
      const double in[6] = {50.0, vref, 10e3, 400.0, 0.98 * vref, 10.0};
      double out[6];
      block.simuser()(t, dt, in, out);
      std::printf("%4d  %.5f  %4.0f %4.0f  %+.6e %+.6e %+.6e %+.6e\n", k, t, out[0], out[1], out[2],
                  out[3], out[4], out[5]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vsidemo: %s\n", e.what());
    return 1;
  }
  return 0;
}
