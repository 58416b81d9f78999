#include "bench/record/csv_sink.h"

#include <cstring>

#include "bench/record/number_format.h"

namespace vsi::bench {
CsvSink::CsvSink(std::string path, std::uint64_t every)
    : path_(std::move(path)),
      every_(every == 0 ? 1 : every),
      fresh_(kChunkSteps),
      text_(kCsvColumnCount * kChunkSteps * kSlot),
      len_(kCsvColumnCount * kChunkSteps),
      index_(kCsvColumnCount * kChunkSteps),
      buf_(1 << 17) {}

void CsvSink::begin(const RunInfo& /*info*/) {
  file_ = std::make_unique<OutputFile>(path_);
  used_ = 0;
  for (Column c : kCsvColumns) {
    if (used_ != 0) buf_[used_++] = ',';
    const std::string_view name = kSignals[c].name;
    std::memcpy(buf_.data() + used_, name.data(), name.size());
    used_ += name.size();
  }
  buf_[used_++] = '\n';
}

// The texts of x[first], x[first + every], ... (`rows` of them) for column
// j: the values that differ from the row before are gathered and formatted
// in one batch, and each row points at its value's text.
void CsvSink::format_column(const double* x, std::uint64_t first, std::size_t rows, std::size_t j) {
  std::uint16_t* index = index_.data() + j * kChunkSteps;
  std::size_t fresh = 0;
  double prev = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    const double v = x[first + r * every_];
    if (r == 0 || !(v == prev)) fresh_[fresh++] = v;
    index[r] = static_cast<std::uint16_t>(fresh - 1);
    prev = v;
  }
  append_numbers(fresh_.data(), fresh, text_.data() + j * kChunkSteps * kSlot,
                 len_.data() + j * kChunkSteps);
}

void CsvSink::consume(const Chunk& chunk) {
  // First row of this chunk that falls on the decimation grid.
  const std::uint64_t rem = chunk.first_step % every_;
  const std::uint64_t first = rem == 0 ? 0 : every_ - rem;
  if (first >= chunk.size) return;
  const auto rows = static_cast<std::size_t>((chunk.size - first + every_ - 1) / every_);
  for (std::size_t j = 0; j < kCsvColumnCount; ++j) {
    format_column(chunk[kCsvColumns[j]], first, rows, j);
  }
  // The rows: each text copied as a whole slot, the next one overwriting
  // what lies past its end. Longest row: slots of 32 and their separators.
  constexpr std::size_t kRowMax = kCsvColumnCount * (kSlot + 1) + 48;
  for (std::size_t r = 0; r < rows; ++r) {
    if (buf_.size() - used_ < kRowMax) flush();
    char* p = buf_.data() + used_;
    for (std::size_t j = 0; j < kCsvColumnCount; ++j) {
      const std::size_t t = j * kChunkSteps + index_[j * kChunkSteps + r];
      std::memcpy(p, text_.data() + t * kSlot, kSlot);
      p += len_[t];
      *p++ = ',';
    }
    p[-1] = '\n';
    used_ = static_cast<std::size_t>(p - buf_.data());
  }
}

void CsvSink::flush() {
  file_->write({buf_.data(), used_});
  used_ = 0;
}

void CsvSink::commit(const Figures& /*figures*/) {
  flush();
  file_->commit();
}

}  // namespace vsi::bench
