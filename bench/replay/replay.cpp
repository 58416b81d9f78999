#include "bench/replay/replay.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <iterator>
#include <string_view>

namespace vsi::bench {
namespace {

constexpr std::size_t kInputColumns = 8;
constexpr const char* kColumnList = "t, dt, in0, in1, in2, in3, in4, in5";

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool parse_number(std::string_view s, double& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::uint64_t replay(std::istream& in, const std::string& in_name, SimuserFn block,
                     OutputFile& out) {
  fmt::memory_buffer buf;
  fmt::format_to(std::back_inserter(buf), "t,PWM1,PWM2,uk,rd,vk,ek\n");
  std::string line;
  std::uint64_t line_no = 0;
  std::uint64_t calls = 0;
  std::array<double, kInputColumns> row{};
  while (std::getline(in, line)) {
    ++line_no;
    const std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    std::size_t n = 0;
    std::size_t pos = 0;
    bool header = false;
    for (;;) {
      const std::size_t comma = text.find(',', pos);
      const std::string_view field = trim(
          text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
      if (n >= kInputColumns) {
        throw ReplayError(fmt::format("{}:{}: too many columns, expected {} ({})", in_name, line_no,
                                      kInputColumns, kColumnList));
      }
      if (!parse_number(field, row[n])) {
        if (line_no == 1 && n == 0 && calls == 0) {
          header = true;  // a header line names the columns
          break;
        }
        throw ReplayError(
            fmt::format("{}:{}: column {} ({}): '{}' is not a number", in_name, line_no, n + 1,
                        n < 2 ? (n == 0 ? "t" : "dt") : fmt::format("in{}", n - 2), field));
      }
      ++n;
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
    if (header) continue;
    if (n < kInputColumns) {
      throw ReplayError(fmt::format("{}:{}: {} columns, expected {} ({})", in_name, line_no, n,
                                    kInputColumns, kColumnList));
    }
    double o[6];
    block(row[0], row[1], row.data() + 2, o);
    ++calls;
    fmt::format_to(std::back_inserter(buf), "{},{},{},{},{},{},{}\n", row[0], o[0], o[1], o[2],
                   o[3], o[4], o[5]);
    if (buf.size() >= (1u << 16)) {
      out.write({buf.data(), buf.size()});
      buf.clear();
    }
  }
  if (in.bad()) throw ReplayError(fmt::format("{}: read error", in_name));
  out.write({buf.data(), buf.size()});
  return calls;
}

}  // namespace vsi::bench
