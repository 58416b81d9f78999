#include "bench/record/csv_sink.h"

#include <cstring>

#include "bench/record/number_format.h"

namespace vsi::bench {
CsvSink::CsvSink(std::string path, std::uint64_t every)
    : path_(std::move(path)), every_(every == 0 ? 1 : every), buf_(1 << 17) {}

void CsvSink::begin(const RunInfo& /*info*/) {
  file_ = std::make_unique<OutputFile>(path_);
  used_ = 0;
  for (Cached& cache : cache_) cache.len = 0;
  for (Column c : kCsvColumns) {
    if (used_ != 0) buf_[used_++] = ',';
    const std::string_view name = kSignals[c].name;
    std::memcpy(buf_.data() + used_, name.data(), name.size());
    used_ += name.size();
  }
  buf_[used_++] = '\n';
}

void CsvSink::consume(const Chunk& chunk) {
  // Longest row: numbers of at most 32 characters and their separators
  // (each reused text copied as a whole 32-byte block).
  constexpr std::size_t kRowMax = kCsvColumnCount * 33 + 48;
  // First row of this chunk that falls on the decimation grid.
  const std::uint64_t rem = chunk.first_step % every_;
  for (std::uint64_t i = rem == 0 ? 0 : every_ - rem; i < chunk.size; i += every_) {
    if (buf_.size() - used_ < kRowMax) flush();
    char* p = buf_.data() + used_;
    for (std::size_t j = 0; j < kCsvColumnCount; ++j) {
      // uk, rd, vk and ek change once per carrier period: a value equal to
      // the column's previous one reuses its text.
      const double x = chunk[kCsvColumns[j]][i];
      Cached& cache = cache_[j];
      if (x != cache.value || cache.len == 0) {
        char* end = append_number(p, x);
        cache.len = static_cast<std::uint8_t>(end - p);
        cache.value = x;
        cache.src = p;
        p = end;
      } else {
        // A fixed-size copy through registers: the source, one row back,
        // may lie less than 32 bytes before p.
        char tmp[32];
        std::memcpy(tmp, cache.src, sizeof tmp);
        std::memcpy(p, tmp, sizeof tmp);
        p += cache.len;
      }
      *p++ = ',';
    }
    p[-1] = '\n';
    used_ = static_cast<std::size_t>(p - buf_.data());
  }
}

void CsvSink::flush() {
  // The buffer is about to be reused: keep the cached texts aside.
  for (Cached& cache : cache_) {
    if (cache.len == 0 || cache.src == cache.text) continue;
    std::memcpy(cache.text, cache.src, cache.len);
    cache.src = cache.text;
  }
  file_->write({buf_.data(), used_});
  used_ = 0;
}

void CsvSink::commit(const Figures& /*figures*/) {
  flush();
  file_->commit();
}

}  // namespace vsi::bench
