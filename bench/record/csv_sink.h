// Writes the waveforms as CSV while the run goes, one row every `every`
// steps (rows at steps 0, every, 2·every, ...): the signals that
// bench/signals marks for the CSV (t, vref, vc, iL, io, PWM1, PWM2, uk, rd,
// vk, ek), with 10 significant digits (see number_format.h).
// The file appears only when the run commits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/output/output_file.h"
#include "bench/record/sink.h"

namespace vsi::bench {

class CsvSink : public Sink {
 public:
  CsvSink(std::string path, std::uint64_t every);
  void begin(const RunInfo& info) override;
  void consume(const Chunk& chunk) override;
  void commit(const Figures& figures) override;

 private:
  std::string path_;
  std::uint64_t every_;
  std::unique_ptr<OutputFile> file_;
  void flush();

  // The text of each column's latest value: where it was last written in
  // the buffer, or (after the buffer was flushed) a copy of it in `text`.
  // Reading it back from the previous row rather than from a copy made
  // just now avoids loading bytes that were only just stored.
  struct Cached {
    double value = 0.0;
    std::uint8_t len = 0;  // 0: nothing cached yet
    const char* src = nullptr;
    char text[48];
  };
  Cached cache_[kCsvColumnCount];

  std::vector<char> buf_;
  std::size_t used_ = 0;
};

}  // namespace vsi::bench
