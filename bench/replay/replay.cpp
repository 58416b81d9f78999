#include "bench/replay/replay.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

#include "bench/text/printable.h"
#include "block/contract.h"

namespace vsi::bench {
namespace {

// A row: t, dt, in0 .. in5, and in a trace out0 .. out5 after them.
constexpr auto kOutputs = static_cast<std::size_t>(vsi::kOutputCount);
constexpr auto kInputColumns = 2 + static_cast<std::size_t>(vsi::kInputCount);
constexpr std::size_t kTraceColumns = kInputColumns + kOutputs;
constexpr const char* kColumnList = "t, dt, in0, in1, in2, in3, in4, in5";
constexpr const char* kTraceColumnList =
    "t, dt, in0, in1, in2, in3, in4, in5, out0, out1, out2, out3, out4, out5";

std::string column_name(std::size_t n) {
  if (n < 2) return n == 0 ? "t" : "dt";
  if (n < kInputColumns) return fmt::format("in{}", n - 2);
  return fmt::format("out{}", n - kInputColumns);
}

// The same double, or NaN against a NaN of the same sign (its text keeps no
// more than that).
bool same_output(double replayed, double recorded) {
  if (std::isnan(replayed) && std::isnan(recorded)) {
    return std::signbit(replayed) == std::signbit(recorded);
  }
  return std::bit_cast<std::uint64_t>(replayed) == std::bit_cast<std::uint64_t>(recorded);
}

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Longest line accepted: a row of eight numbers needs a few hundred bytes.
constexpr std::size_t kMaxLine = 4096;

enum class Parsed { kNumber, kNotANumber, kOutOfRange };

// A number as from_chars reads one, with an optional '+' (one sign, not "+-1.5").
Parsed parse_number(std::string_view s, double& v) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return Parsed::kNotANumber;
  }
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || p != s.data() + s.size()) return Parsed::kNotANumber;
  if (ec == std::errc::result_out_of_range) return Parsed::kOutOfRange;
  return ec == std::errc() ? Parsed::kNumber : Parsed::kNotANumber;
}

// Reads one line of at most kMaxLine bytes (without its '\n'). Returns false
// at the end of the input; sets `too_long` and stops reading if the line is
// longer, so that a file with no line breaks cannot exhaust memory.
bool read_line(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  std::streambuf* buf = in.rdbuf();
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) return !line.empty();
    if (c == '\n') return true;
    if (line.size() == kMaxLine) {
      too_long = true;
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
}

// A first line that names the columns: none of its fields is a number. (A row with a number in
// it is data, and a faulty one is reported as such.)
bool is_header(std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    double v = 0.0;
    if (parse_number(trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos
                                                                           : comma - pos)),
                     v) != Parsed::kNotANumber) {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    pos = comma + 1;
  }
}

// The replay's CSV header: the time, then the block's outputs by name.
std::string outputs_header() {
  std::string h = "t";
  for (const PortInfo& p : kOutputPorts) h.append(",").append(p.name);
  return h + "\n";
}

// The input rows, one at a time: blank lines, comments and a header line skipped, every row
// checked to hold numbers, as many as the first row (eight, or fourteen with the recorded
// outputs). Each fault throws ReplayError naming the file, the line and the column.
class RowReader {
 public:
  RowReader(std::istream& in, const std::string& name) : in_(in), name_(name) {}

  // Reads the next row into `row`; false at the end of the input.
  bool next(std::array<double, kTraceColumns>& row) {
    bool too_long = false;
    while (read_line(in_, line_, too_long)) {
      ++line_no_;
      if (too_long) {
        throw ReplayError(
            fmt::format("{}:{}: line longer than {} bytes; expected a row of {} numbers", name_,
                        line_no_, kMaxLine, kInputColumns));
      }
      std::string_view text = trim(line_);
      // A byte-order mark before the first line is no part of it.
      if (line_no_ == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text = trim(text.substr(3));
      if (text.empty() || text.front() == '#') continue;
      if (line_no_ == 1 && is_header(text)) continue;
      check_count(read_fields(text, row));
      return true;
    }
    if (in_.bad()) throw ReplayError(fmt::format("{}: read error", name_));
    return false;
  }

  // The columns of every row: those of the first (0 before it).
  std::size_t columns() const { return columns_; }
  // "file:line" of the row read last.
  std::string where() const { return fmt::format("{}:{}", name_, line_no_); }

 private:
  // The fields of `text` as numbers into `row`; returns how many.
  std::size_t read_fields(std::string_view text, std::array<double, kTraceColumns>& row) const {
    std::size_t n = 0;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t comma = text.find(',', pos);
      const std::string_view field = trim(
          text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
      if (n >= (columns_ == 0 ? kTraceColumns : columns_)) {
        throw ReplayError(
            columns_ == 0
                ? fmt::format("{}: too many columns, expected {} ({}) or {} with the recorded "
                              "outputs ({})",
                              where(), kInputColumns, kColumnList, kTraceColumns, kTraceColumnList)
                : fmt::format("{}: too many columns, expected {} as in the first row ({})", where(),
                              columns_, column_list()));
      }
      const Parsed parsed = parse_number(field, row[n]);
      if (parsed != Parsed::kNumber) {
        throw ReplayError(fmt::format(
            "{}: column {} ({}): '{}' {}", where(), n + 1, column_name(n), printable(field),
            parsed == Parsed::kOutOfRange ? "is out of the range of a double" : "is not a number"));
      }
      ++n;
      if (comma == std::string_view::npos) return n;
      pos = comma + 1;
    }
  }

  // The first row sets the count, eight or fourteen; every later row has it.
  void check_count(std::size_t n) {
    if (columns_ == 0 && n != kInputColumns && n != kTraceColumns) {
      throw ReplayError(
          fmt::format("{}: {} columns, expected {} ({}) or {} with the recorded outputs ({})",
                      where(), n, kInputColumns, kColumnList, kTraceColumns, kTraceColumnList));
    }
    if (columns_ != 0 && n != columns_) {
      throw ReplayError(fmt::format("{}: {} columns, expected {} as in the first row ({})", where(),
                                    n, columns_, column_list()));
    }
    columns_ = n;
  }

  const char* column_list() const {
    return columns_ == kInputColumns ? kColumnList : kTraceColumnList;
  }

  std::istream& in_;
  const std::string& name_;
  std::string line_;
  std::uint64_t line_no_ = 0;
  std::size_t columns_ = 0;
};

// One call's outputs against those recorded with its inputs: the calls that differ are
// counted, and the first difference is described.
void compare_outputs(const double* replayed, const double* recorded, double t,
                     const RowReader& rows, ReplayResult& result) {
  result.compared = true;
  for (std::size_t j = 0; j < kOutputs; ++j) {
    if (same_output(replayed[j], recorded[j])) continue;
    if (result.differing_calls++ == 0) {
      result.first_difference =
          fmt::format("{}: at t = {}, {} is {} replayed against {} recorded", rows.where(), t,
                      kOutputPorts[j].name, replayed[j], recorded[j]);
    }
    return;
  }
}

// The output CSV: the header, then a row per call, handed to `write` in pieces of about
// 64 KiB.
class OutputRows {
 public:
  explicit OutputRows(const std::function<void(std::string_view)>& write) : write_(write) {
    const std::string header = outputs_header();
    buf_.append(header.data(), header.data() + header.size());
  }

  void append(double t, const double* o) {
    fmt::format_to(std::back_inserter(buf_), "{},{},{},{},{},{},{}\n", t, o[0], o[1], o[2], o[3],
                   o[4], o[5]);
    if (buf_.size() >= (1u << 16)) flush();
  }

  void flush() {
    write_({buf_.data(), buf_.size()});
    buf_.clear();
  }

 private:
  const std::function<void(std::string_view)>& write_;
  fmt::memory_buffer buf_;
};

}  // namespace

std::string trace_header() {
  std::string h = "t,dt";
  for (const PortInfo& p : kInputPorts) h.append(",").append(p.name);
  for (const PortInfo& p : kOutputPorts) h.append(",").append(p.name);
  return h + "\n";
}

ReplayResult replay(std::istream& in, const std::string& in_name, host::BlockHandle block,
                    OutputFile& out) {
  return replay(in, in_name, block, [&](std::string_view bytes) { out.write(bytes); });
}

ReplayResult replay(std::istream& in, const std::string& in_name, host::BlockHandle block,
                    const std::function<void(std::string_view)>& write) {
  RowReader rows(in, in_name);
  OutputRows out(write);
  ReplayResult result;
  std::array<double, kTraceColumns> row{};
  while (rows.next(row)) {
    double o[kOutputs];
    block(row[0], row[1], row.data() + 2, o);
    ++result.calls;
    if (rows.columns() == kTraceColumns) {
      compare_outputs(o, row.data() + kInputColumns, row[0], rows, result);
    }
    out.append(row[0], o);
  }
  if (result.calls == 0) {
    throw ReplayError(fmt::format("{}: no rows to replay; expected lines of {} numbers ({})",
                                  in_name, kInputColumns, kColumnList));
  }
  out.flush();
  return result;
}

}  // namespace vsi::bench
