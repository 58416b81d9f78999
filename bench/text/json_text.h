// The text of every JSON document the bench writes. Names and messages in it come from users
// and blocks (a file name, an FMU's log) and may hold bytes that are not UTF-8, which JSON
// cannot carry: each such byte is written as U+FFFD, so a document never fails to be written
// after the work because of a name. (Control characters JSON escapes itself.)
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vsi::bench {

// `j` as JSON text, indented by `indent` spaces (-1: on one line).
inline std::string json_text(const nlohmann::json& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vsi::bench
