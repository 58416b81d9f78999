#include "bench/scenario/toml_nesting.h"

#include <fmt/format.h>

#include <vector>

#include "bench/scenario/scenario.h"

namespace vsi::bench {
namespace {

// A small TOML scanner: it knows strings, comments, keys, headers and brackets, which is all
// the nesting depends on. It does not check the syntax; the parser does that afterwards.
// The scanner's way out when a nesting is too deep: the whole message.
struct TooDeep {
  std::string message;
};

class Scanner {
 public:
  Scanner(std::string_view text, const std::string& source) : s_(text), source_(source) {}

  void run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
        if (open_.empty()) key_ = true, parts_ = 1;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
        continue;
      }
      if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '"' || c == '\'') {
        skip_string();
        continue;
      }
      if (key_) {
        key_char(c);
      } else {
        value_char(c);
      }
    }
  }

 private:
  // In a key or header: dots separate parts; '=' starts the value; ']' ends a header.
  void key_char(char c) {
    if (c == '.') {
      if (++parts_ > kMaxTomlNesting) fail("a key or table header of more than");
    } else if (c == '=') {
      key_ = false;
    } else if (c == '[' && open_.empty() && at_line_start()) {
      // A table header: [a.b] or [[a.b]]; it stays a key up to its closing bracket.
    } else if (c == ']' && open_.empty()) {
      // The end of a header.
    } else if (c == '}' && !open_.empty() && open_.back() == '{') {
      open_.pop_back();  // an empty inline table
      key_ = false;
    }
    ++i_;
  }

  // In a value: brackets nest; in an inline table a ',' starts the next key.
  void value_char(char c) {
    if (c == '[' || c == '{') {
      open_.push_back(c);
      if (open_.size() > kMaxTomlNesting) fail("arrays and inline tables nested more than");
      if (c == '{') key_ = true, parts_ = 1;
    } else if ((c == ']' || c == '}') && !open_.empty()) {
      open_.pop_back();
    } else if (c == ',' && !open_.empty() && open_.back() == '{') {
      key_ = true, parts_ = 1;
    }
    ++i_;
  }

  bool at_line_start() const {
    for (std::size_t j = i_; j-- > 0;) {
      if (s_[j] == '\n') return true;
      if (s_[j] != ' ' && s_[j] != '\t' && s_[j] != '[') return false;
    }
    return true;
  }

  // A basic or literal string, single- or multi-line, with its escapes.
  void skip_string() {
    const char q = s_[i_];
    const bool multi = s_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''");
    i_ += multi ? 3 : 1;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        if (!multi) return;  // an unclosed string: the parser will say so
      }
      if (c == '\\' && q == '"') {
        i_ += 2;
        continue;
      }
      if (c == q && (!multi || s_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''"))) {
        i_ += multi ? 3 : 1;
        return;
      }
      ++i_;
    }
  }

  [[noreturn]] void fail(const char* what) const {
    throw TooDeep{
        fmt::format("{}:{}: not valid TOML: {} {} levels; no file of the bench needs more than 3",
                    source_, line_, what, kMaxTomlNesting)};
  }

  std::string_view s_;
  const std::string& source_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  bool key_ = true;         // reading a key (or a table header), not a value
  std::size_t parts_ = 1;   // parts of the key so far
  std::vector<char> open_;  // the arrays and inline tables open here
};

}  // namespace

std::string toml_nesting_fault(std::string_view text, const std::string& source) {
  try {
    Scanner(text, source).run();
  } catch (const TooDeep& e) {
    return e.message;
  }
  return {};
}

}  // namespace vsi::bench
