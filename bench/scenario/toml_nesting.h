// How deeply a TOML text nests, measured before it is parsed.
//
// The TOML parser builds a table for every part of a dotted key and of a table header, and it
// takes these tables apart again recursively: a header of tens of thousands of parts
// ([a.a.a....]) overflows the stack. Nested arrays and inline tables are capped by the parser
// itself; keys are not, so they are counted here first.
#pragma once

#include <string>
#include <string_view>

namespace vsi::bench {

// Throws ScenarioError naming the line if a key or table header has more than
// kMaxTomlNesting parts, or arrays and inline tables nest deeper than that.
void check_toml_nesting(std::string_view text, const std::string& source);

}  // namespace vsi::bench
