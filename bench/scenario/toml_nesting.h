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

// The message naming the file and line if a key or table header has more than
// kMaxTomlNesting parts, or arrays and inline tables nest deeper than that; "" if neither.
// Each reader throws it as its own file's error.
std::string toml_nesting_fault(std::string_view text, const std::string& source);

}  // namespace vsi::bench
