#include "bench/record/csv_sink.h"

#include <cstring>
#include <thread>

#include "bench/record/number_format.h"

namespace vsi::bench {
namespace {

// Longest row: slots of 32 and their separators.
constexpr std::size_t kSlot = 32;
constexpr std::size_t kRowMax = kCsvColumnCount * (kSlot + 1) + 48;

}  // namespace

CsvSink::ChunkText::ChunkText()
    : fresh(kChunkSteps),
      text(kCsvColumnCount * kChunkSteps * kSlot),
      len(kCsvColumnCount * kChunkSteps),
      index(kCsvColumnCount * kChunkSteps),
      rows(kChunkSteps * kRowMax) {}

CsvSink::CsvSink(std::string path, std::uint64_t every)
    : path_(std::move(path)), every_(every == 0 ? 1 : every), buf_(1 << 17) {}

void CsvSink::begin(const RunInfo& /*info*/) {
  file_ = std::make_unique<OutputFile>(path_);
  used_ = 0;
  appended_.store(0);
  failed_.store(false);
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
void CsvSink::ChunkText::format_column(const double* x, std::uint64_t first, std::uint64_t every,
                                       std::size_t n, std::size_t j) {
  std::uint16_t* at = index.data() + j * kChunkSteps;
  std::size_t count = 0;
  double prev = 0.0;
  for (std::size_t r = 0; r < n; ++r) {
    const double v = x[first + r * every];
    if (r == 0 || !(v == prev)) fresh[count++] = v;
    at[r] = static_cast<std::uint16_t>(count - 1);
    prev = v;
  }
  append_numbers(fresh.data(), count, text.data() + j * kChunkSteps * kSlot,
                 len.data() + j * kChunkSteps);
}

void CsvSink::ChunkText::format(const Chunk& chunk, std::uint64_t every) {
  used = 0;
  const auto [first, n] = grid_rows(chunk, every);
  if (n == 0) return;
  for (std::size_t j = 0; j < kCsvColumnCount; ++j) {
    format_column(chunk[kCsvColumns[j]], first, every, n, j);
  }
  // The rows: each text copied as a whole slot, the next one overwriting
  // what lies past its end.
  char* p = rows.data();
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t j = 0; j < kCsvColumnCount; ++j) {
      const std::size_t t = j * kChunkSteps + index[j * kChunkSteps + r];
      std::memcpy(p, text.data() + t * kSlot, kSlot);
      p += len[t];
      *p++ = ',';
    }
    p[-1] = '\n';
  }
  used = static_cast<std::size_t>(p - rows.data());
}

void CsvSink::consume_in_lane(std::size_t lane, const Chunk& chunk) {
  ChunkText& text = lane_text_[lane % kLanes];
  text.format(chunk, every_);
  append_in_order(text, chunk.first_step, chunk.first_step + chunk.size);
}

void CsvSink::append_in_order(const ChunkText& text, std::uint64_t first_step, std::uint64_t end) {
  // The other lane has the chunk before: it appends first.
  for (std::uint64_t turns = 1; appended_.load(std::memory_order_acquire) != first_step; ++turns) {
    if (failed_.load(std::memory_order_acquire)) return;
    if (turns % 4096 == 0) std::this_thread::yield();
  }
  try {
    if (buf_.size() - used_ < text.used) flush();
    if (text.used > buf_.size()) {
      file_->write({text.rows.data(), text.used});
    } else {
      std::memcpy(buf_.data() + used_, text.rows.data(), text.used);
      used_ += text.used;
    }
  } catch (...) {
    failed_.store(true, std::memory_order_release);
    throw;
  }
  appended_.store(end, std::memory_order_release);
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
