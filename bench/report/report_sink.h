// The report page as an output of a bench run: records the waveforms while
// the run streams by, and writes the page when the run commits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/output/output_file.h"
#include "bench/record/sink.h"
#include "bench/report/report.h"
#include "bench/report/waveform_trace.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench {

class ReportSink : public Sink {
 public:
  explicit ReportSink(std::string path) : path_(std::move(path)) {}

  // Opens the temporary output file, so that a bad path fails before the
  // run, and plans what to keep at full resolution.
  void begin(const RunInfo& info) override;
  void consume(const Chunk& chunk) override;
  // Writes the page and renames it into place.
  void commit(const Figures& figures) override;

  const std::string& path() const { return path_; }
  // Size of the page written by commit(), in bytes.
  std::size_t bytes_written() const { return bytes_; }

 private:
  std::string path_;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<report::WaveformTrace> waves_;
  report::ReportData data_;
  Scenario sc_;
  std::string scenario_toml_;
  std::size_t bytes_ = 0;
};

}  // namespace vsi::bench
