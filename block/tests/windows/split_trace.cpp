// Splits a run's trace (vsibench --trace: a header line, then per call t, dt,
// in0 .. in5, out0 .. out5 in shortest round-trip decimals) into the input
// trace of vsi_trace_host and the outputs the run's block gave, both in the
// hex format of trace_format.h. Replaying the inputs through another build
// of the same block and comparing its outputs with these (vsi_trace_host
// --compare) checks that build against the run bit for bit: the same outputs
// on the same inputs give the run's CSV bytes.
//
// usage: vsi_split_trace RUN_TRACE INPUTS OUTPUTS
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "block/tests/windows/trace_format.h"

namespace {

constexpr std::size_t kColumns = vsi::trace::kInputFields + vsi::trace::kOutputFields;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The 14 numbers of one row; false for a header line.
bool parse_row(const std::string& line, std::array<double, kColumns>& values, std::size_t line_no) {
  const char* p = line.data();
  const char* end = p + line.size();
  for (std::size_t i = 0; i < kColumns; ++i) {
    const char* field_end = p;
    while (field_end != end && *field_end != ',') ++field_end;
    const auto [stop, ec] = std::from_chars(p, field_end, values[i]);
    if (ec != std::errc() || stop != field_end) {
      if (line_no == 1) return false;  // the header
      throw Error("line " + std::to_string(line_no) + ": field " + std::to_string(i + 1) +
                  " is not a number");
    }
    if (i + 1 < kColumns && field_end == end) {
      throw Error("line " + std::to_string(line_no) + ": fewer than 14 fields");
    }
    p = field_end == end ? end : field_end + 1;
  }
  if (p != end) throw Error("line " + std::to_string(line_no) + ": more than 14 fields");
  return true;
}

void split(const char* trace, const char* inputs, const char* outputs) {
  std::ifstream in(trace);
  if (!in) throw Error(std::string("cannot open ") + trace);
  std::FILE* in_file = std::fopen(inputs, "wb");
  std::FILE* out_file = std::fopen(outputs, "wb");
  if (!in_file || !out_file) throw Error("cannot write the split trace");
  std::string line;
  std::size_t line_no = 0, calls = 0;
  std::array<double, kColumns> values{};
  char buf[kColumns * (vsi::trace::kHexDigits + 1)];
  while (std::getline(in, line)) {
    ++line_no;
    if (line.empty() || line[0] == '#' || !parse_row(line, values, line_no)) continue;
    char* p = vsi::trace::put_line(buf, values.data(), vsi::trace::kInputFields);
    std::fwrite(buf, 1, static_cast<std::size_t>(p - buf), in_file);
    p = vsi::trace::put_line(buf, values.data() + vsi::trace::kInputFields,
                             vsi::trace::kOutputFields);
    std::fwrite(buf, 1, static_cast<std::size_t>(p - buf), out_file);
    ++calls;
  }
  const bool written = std::fclose(in_file) == 0 && std::fclose(out_file) == 0;
  if (!written) throw Error("cannot write the split trace");
  if (calls == 0) throw Error(std::string(trace) + " holds no calls");
  std::printf("%zu calls\n", calls);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vsi_split_trace RUN_TRACE INPUTS OUTPUTS\n");
    return 2;
  }
  try {
    split(argv[1], argv[2], argv[3]);
  } catch (const Error& e) {
    std::fprintf(stderr, "vsi_split_trace: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
