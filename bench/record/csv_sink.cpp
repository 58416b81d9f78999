#include "bench/record/csv_sink.h"

#include <iterator>

namespace vsi::bench {
namespace {
constexpr Column kCsvColumns[] = {kT, kVref, kVc, kIl, kIo, kPwm1, kPwm2, kUk, kRd, kVk, kEk};
}

CsvSink::CsvSink(std::string path, std::uint64_t every) : path_(std::move(path)), every_(every) {
  if (every_ == 0) every_ = 1;
}

void CsvSink::begin(const RunInfo& /*info*/) {
  file_ = std::make_unique<OutputFile>(path_);
  buf_.clear();
  const char* sep = "";
  for (Column c : kCsvColumns) {
    fmt::format_to(std::back_inserter(buf_), "{}{}", sep, kColumnNames[c]);
    sep = ",";
  }
  buf_.push_back('\n');
}

void CsvSink::consume(const Chunk& chunk) {
  // First row of this chunk that falls on the decimation grid.
  const std::uint64_t rem = chunk.first_step % every_;
  std::uint64_t i = rem == 0 ? 0 : every_ - rem;
  auto out = std::back_inserter(buf_);
  for (; i < chunk.size; i += every_) {
    fmt::format_to(out, "{},{},{},{},{},{},{},{},{},{},{}\n", chunk[kT][i], chunk[kVref][i],
                   chunk[kVc][i], chunk[kIl][i], chunk[kIo][i], chunk[kPwm1][i], chunk[kPwm2][i],
                   chunk[kUk][i], chunk[kRd][i], chunk[kVk][i], chunk[kEk][i]);
  }
  if (buf_.size() >= (1u << 16)) {
    file_->write({buf_.data(), buf_.size()});
    buf_.clear();
  }
}

void CsvSink::commit(const Figures& /*figures*/) {
  file_->write({buf_.data(), buf_.size()});
  buf_.clear();
  file_->commit();
}

}  // namespace vsi::bench
