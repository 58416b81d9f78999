// Text placed in HTML or XML, in element content or in a quoted attribute:
// the four characters that could end the text or start markup are written
// as entities (&amp; &lt; &gt; &quot;); everything else stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace vsi::bench {

inline std::string markup_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vsi::bench
