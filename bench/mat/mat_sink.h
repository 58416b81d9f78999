// Writes the waveforms as a MAT file (mat_file.h) while the run goes: one double column per
// signal the CSV has, named as there (t, vref, vc, iL, io, PWM1, PWM2, uk, rd, vk, ek), one
// row every `every` steps (steps 0, every, 2·every, ...), each value the very double the run
// made; and two text variables, `scenario` (the scenario as TOML) and `figures` (the figures
// JSON of --json). The file appears only when the run commits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench/mat/mat_file.h"
#include "bench/record/sink.h"

namespace vsi::bench {

// The rows of a run of `steps` steps at one row every `every` steps.
std::uint64_t mat_rows(std::uint64_t steps, std::uint64_t every);

// Refuses, before the run, a MAT file of `steps` steps at one row every `every` steps that
// would exceed 2 GiB (with `scenario_text` and room for the figures): throws BadInput naming
// --every and the least N that fits.
void check_mat_size(const std::string& path, std::uint64_t steps, std::uint64_t every,
                    const std::string& scenario_text);

class MatSink : public Sink {
 public:
  MatSink(std::string path, std::uint64_t every);
  void begin(const RunInfo& info) override;
  void consume(const Chunk& chunk) override;
  void commit(const Figures& figures) override;

 private:
  std::string path_;
  std::uint64_t every_;
  std::string scenario_text_;
  std::unique_ptr<MatColumns> file_;
};

}  // namespace vsi::bench
