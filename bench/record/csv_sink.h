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

  // The texts of one chunk's rows, a column at a time. A value equal to the
  // row before's (uk, rd, vk and ek change once per carrier period, the gates
  // rarely) is not formatted again: column j's distinct texts are slots of
  // 32 bytes in text_, and row r of it uses the one at
  // index_[j·kChunkSteps + r].
  static constexpr std::size_t kSlot = 32;
  void format_column(const double* x, std::uint64_t first, std::size_t rows, std::size_t j);
  std::vector<double> fresh_;  // the values to format, for one column
  std::vector<char> text_;
  std::vector<std::uint8_t> len_;
  std::vector<std::uint16_t> index_;

  std::vector<char> buf_;
  std::size_t used_ = 0;
};

}  // namespace vsi::bench
