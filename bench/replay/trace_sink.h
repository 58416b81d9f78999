// Writes a run's trace: every step's block call, its inputs and outputs at
// full precision (shortest round-trip form), in the replay input format
// with the recorded outputs after the inputs (replay.h), so that `vsibench
// replay` of it repeats the run's calls and checks its outputs bit for bit.
// The file appears only when the run commits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/output/output_file.h"
#include "bench/record/sink.h"

namespace vsi::bench {

class TraceSink : public Sink {
 public:
  explicit TraceSink(std::string path);
  void begin(const RunInfo& info) override;
  void consume(const Chunk& chunk) override;
  void commit(const Figures& figures) override;

 private:
  std::string path_;
  std::unique_ptr<OutputFile> file_;
  double dt_ = 0.0, fr_ = 0.0, fs_ = 0.0;  // the inputs that stay as the scenario sets them
  std::vector<char> buf_;
};

}  // namespace vsi::bench
