// How far a studio run has got, told to the page as it runs: the fraction of its steps done,
// every 64 chunks (about 65 000 steps), through Module.onProgress in the WebAssembly build.
#pragma once

#include <cstdint>

#include "bench/record/sink.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

namespace vsi::studio {

#ifdef __EMSCRIPTEN__
// clang-format off
EM_JS(void, studio_progress, (double fraction), {
  if (Module["onProgress"]) Module["onProgress"](fraction);
});
// clang-format on
#else
inline void studio_progress(double /*fraction*/) {}
#endif

class ProgressSink : public bench::Sink {
 public:
  void begin(const bench::RunInfo& info) override { steps_ = info.steps; }
  void consume(const bench::Chunk& c) override {
    if (++chunks_ % 64 != 0 || steps_ == 0) return;
    studio_progress(static_cast<double>(c.first_step + c.size) / static_cast<double>(steps_));
  }
  bool reads_samples() const override { return false; }

 private:
  std::uint64_t steps_ = 0;
  std::uint64_t chunks_ = 0;
};

}  // namespace vsi::studio
