// The figures as users read them: a table for the terminal, a JSON
// document for scripts, and the sinks that write them.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bench/figures/figures.h"
#include "bench/output/output_file.h"
#include "bench/record/sink.h"

namespace vsi::bench {

// The readable table printed on stdout, warnings included (one per line,
// starting with "warning:").
std::string figures_table(const Figures& f);

// The verdict line that ends the table when there are limits or the run failed:
// "verdict: PASS (3 limits)", "verdict: FAIL (1 of 3 limits failed)", "verdict: RUN FAILED".
std::string verdict_line(const Figures& f);
// "1 of 3 limits failed: w0.thd_pct = 1.808 against max 1", for the exit message.
std::string failed_limits_line(const Figures& f);

// How a run ends for whoever ran it: exit 0 with no message; kExitRunFailed with "the run
// failed: WHY"; kExitLimitFailed with the failed limits' line.
struct RunEnding {
  int exit_code = 0;
  std::string message;
};
RunEnding run_ending(const Figures& f);

// The JSON document: windows[], events[], peak_il_a, peak_vc_v,
// unk {min, max}, saturated, saturated_s, limits[] {key, figure, bound,
// limit, measured, margin, pass, note}, verdict ("pass", "fail" or "run
// failed"), warnings[], failed, non_finite {from_s, signals[], message}
// (null unless failed), run {...}. A figure not measured is null.
std::string figures_json(const Figures& f);

// Writes figures_json() to a file when the run commits.
class JsonSink : public Sink {
 public:
  explicit JsonSink(std::string path) : path_(std::move(path)) {}
  void begin(const RunInfo& info) override;
  void consume(const Chunk& /*chunk*/) override {}
  void commit(const Figures& figures) override;
  bool reads_samples() const override { return false; }

 private:
  std::string path_;
  std::unique_ptr<OutputFile> file_;
};

// Shows how far the run has got on stderr, only when stderr is a terminal
// and only once the run has taken more than about a second.
class ProgressSink : public Sink {
 public:
  ProgressSink();
  void begin(const RunInfo& info) override;
  void consume(const Chunk& chunk) override;
  void end() override;
  bool reads_samples() const override { return enabled_; }

 private:
  bool enabled_;
  bool shown_ = false;
  std::uint64_t steps_ = 0;
  double duration_ = 0.0;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace vsi::bench
