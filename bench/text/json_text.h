// The text of every JSON document the bench writes, and its numbers. Names and messages in it come
// from users and blocks (a file name, an FMU's log) and may hold bytes that are not UTF-8, which
// JSON cannot carry: each such byte is written as U+FFFD, so a document never fails to be written
// after the work because of a name. (Control characters JSON escapes itself.)
#pragma once

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vsi::bench {

// `j` as JSON text, indented by `indent` spaces (-1: on one line).
inline std::string json_text(const nlohmann::json& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A number in a JSON document. JSON has no NaN or infinity: such a number is written as
// null, and so is one that was not measured.
inline nlohmann::json json_number(double v) {
  return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json();
}
inline nlohmann::json json_number(const std::optional<double>& v) {
  return v ? json_number(*v) : nlohmann::json();
}

// The same for a long array written as text: `v` with `digits` significant digits (0 and 1,
// most samples of gates and idle channels, as single digits).
inline void append_json_numbers(std::string& out, const std::vector<double>& v, int digits) {
  out += '[';
  bool first = true;
  for (const double x : v) {
    if (!first) out += ',';
    first = false;
    if (x == 0.0) {
      out += '0';
    } else if (x == 1.0) {
      out += '1';
    } else if (std::isfinite(x)) {
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, digits);
      out.append(buf, r.ptr);
    } else {
      out += "null";
    }
  }
  out += ']';
}

}  // namespace vsi::bench
