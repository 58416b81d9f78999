// Writes the waveforms as CSV while the run goes, one row every `every`
// steps (rows at steps 0, every, 2·every, ...): the signals that
// bench/signals marks for the CSV (t, vref, vc, iL, io, PWM1, PWM2, uk, rd,
// vk, ek), with 10 significant digits (see number_format.h).
// The file appears only when the run commits.
//
// A chunk's text depends on that chunk alone, so beside the loop (bench/record/beside.h) two
// lanes format alternate chunks side by side; each appends its text to the file's buffer in
// run order.
#pragma once

#include <array>
#include <atomic>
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
  void consume(const Chunk& chunk) override { consume_in_lane(0, chunk); }
  void commit(const Figures& figures) override;
  std::size_t lanes() const override { return kLanes; }
  void consume_in_lane(std::size_t lane, const Chunk& chunk) override;

 private:
  static constexpr std::size_t kLanes = 2;

  // The texts of one chunk's rows, a column at a time. A value equal to the
  // row before's (uk, rd, vk and ek change once per carrier period, the gates
  // rarely) is not formatted again: column j's distinct texts are slots of
  // 32 bytes in text, and row r of it uses the one at
  // index[j·kChunkSteps + r]. The rows are laid out in rows.
  struct ChunkText {
    ChunkText();
    // The rows of `chunk` on the decimation grid.
    void format(const Chunk& chunk, std::uint64_t every);
    void format_column(const double* x, std::uint64_t first, std::uint64_t every, std::size_t rows,
                       std::size_t j);
    std::vector<double> fresh;  // the values to format, for one column
    std::vector<char> text;
    std::vector<std::uint8_t> len;
    std::vector<std::uint16_t> index;
    std::vector<char> rows;
    std::size_t used = 0;  // bytes of rows
  };

  // Appends `text` to the file's buffer once every step before `first_step` is in it.
  void append_in_order(const ChunkText& text, std::uint64_t first_step, std::uint64_t end);
  void flush();

  std::string path_;
  std::uint64_t every_;
  std::unique_ptr<OutputFile> file_;
  std::array<ChunkText, kLanes> lane_text_;
  std::vector<char> buf_;
  std::size_t used_ = 0;
  std::atomic<std::uint64_t> appended_{0};  // the steps whose rows are in buf_ or the file
  std::atomic<bool> failed_{false};         // an append threw: the lanes stop waiting
};

}  // namespace vsi::bench
