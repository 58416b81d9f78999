/*
 * Turns the chunks of a run into CSV text, one row per step, and appends each chunk's rows to an
 * output file. begin() must come first, as it creates the file object and stores the values that
 * stay fixed; commit() makes the file final.
 */
#include "bench/replay/trace_sink.h"

#include <fmt/format.h>

#include <iterator>

#include "bench/replay/replay.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench {

TraceSink::TraceSink(std::string path) : path_(std::move(path)) {}

void TraceSink::begin(const RunInfo& info) {
  file_ = std::make_unique<OutputFile>(path_);
  dt_ = info.scenario->dt;
  fr_ = info.scenario->frequency;
  fs_ = info.scenario->fs;
  const std::string header = trace_header();
  buf_.assign(header.begin(), header.end());
}

// Row k: t_k, dt, then in[0..5] as the protocol gave them (fr, vref, fs,
// Vdc, vc, iL), then out[0..5].
void TraceSink::consume(const Chunk& c) {
  auto out = std::back_inserter(buf_);
  for (std::size_t r = 0; r < c.size; ++r) {
    fmt::format_to(out, "{},{},{},{},{},{},{},{}", c[kT][r], dt_, fr_, c[kVref][r], fs_, c[kVdc][r],
                   c[kVc][r], c[kIl][r]);
    for (std::size_t j = 0; j < kOutputCount; ++j) {
      fmt::format_to(out, ",{}", c.col[kFirstOutput + j][r]);
    }
    buf_.push_back('\n');
  }
  file_->write({buf_.data(), buf_.size()});
  buf_.clear();
}

void TraceSink::commit(const Figures& /*figures*/) {
  // Non-empty only if no chunk came: the header from begin() then still waits in buf_, and the
  // file holds it alone.
  file_->write({buf_.data(), buf_.size()});
  file_->commit();
}

}  // namespace vsi::bench
