// Parsing a TOML text, with a syntax error named by its file and line.
#pragma once

#include <fmt/format.h>
#include <toml++/toml.h>

#include <string>
#include <string_view>

#include "bench/scenario/toml_nesting.h"

namespace vsi::bench {

// The root table of `text`, read from `source`. Nesting that could overflow
// the parser's stack is refused before parsing (check_toml_nesting); a syntax
// error throws Error with the message "source:line: not valid TOML: what the
// parser found".
template <class Error>
toml::table parse_toml(std::string_view text, const std::string& source) {
  check_toml_nesting(text, source);
  try {
    return toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    throw Error(
        fmt::format("{}:{}: not valid TOML: {}", source, e.source().begin.line, e.description()));
  }
}

}  // namespace vsi::bench
