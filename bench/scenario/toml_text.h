// Parsing a TOML text, with a syntax error named by its file and line.
#pragma once

#include <fmt/format.h>
#include <toml++/toml.h>

#include <string>
#include <string_view>

#include "bench/scenario/toml_nesting.h"

namespace vsi::bench {

// The root table of `text`, read from `source`. Nesting that could overflow
// the parser's stack is refused before parsing (toml_nesting_fault); that and a syntax
// error throws Error with the message "source:line: not valid TOML: what the
// parser found".
template <class Error>
toml::table parse_toml(std::string_view text, const std::string& source) {
  if (std::string fault = toml_nesting_fault(text, source); !fault.empty()) throw Error(fault);
  try {
    return toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    throw Error(
        fmt::format("{}:{}: not valid TOML: {}", source, e.source().begin.line, e.description()));
  }
}

// A TOML number node (integer or float) as a double. An integer beyond 2^53, which no double
// holds exactly, is the nearest double (toml++'s value<double>() gives none for it).
inline double toml_number(const toml::node& n) {
  if (const auto* i = n.as_integer()) return static_cast<double>(i->get());
  return n.as_floating_point()->get();
}

// For a key `leaf` found in `table` (called `table_name` in messages, "[run]") whose name the
// file keeps at its top level: it came after the table's header, where TOML puts every key up
// to the next header. Returns the hint that says so, or "" when the table was written inline
// or by a dotted key on the key's own line, where the key is where its writer put it.
inline std::string after_header_hint(const toml::node& value, std::string_view leaf,
                                     const toml::table& table, std::string_view table_name) {
  const auto header_line = table.source().begin.line;
  if (table.is_inline() || !(header_line < value.source().begin.line)) return {};
  return fmt::format(
      "; {} is a top-level key, and TOML put it in {} because it comes after that table's "
      "header (line {}): move it above the first table header",
      leaf, table_name, header_line);
}

}  // namespace vsi::bench
