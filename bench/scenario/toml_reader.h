// The one checked reader of every TOML file the bench reads (scenarios, sweep files): each
// value is taken as the type it must have, and a message names the file, the line and the
// key, what the value must be and what it is ("bad.toml:3: filter.L: must be a number, got a
// string"). `Error` is the file kind's error (ScenarioError, SweepError).
#pragma once

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "bench/scenario/scenario.h"
#include "bench/scenario/toml_text.h"
#include "bench/text/printable.h"

namespace vsi::bench {

// What a TOML value is, for a message: "a string", "a number" (integer or not), "a table", ...
inline std::string toml_type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    default:
      return "a number";
  }
}

template <class Error>
class TomlReader {
 public:
  explicit TomlReader(const std::string& file) : source(file) {}

  const std::string& source;  // the file, as messages name it
  // The line of each key read, so that checks made after reading still point at it.
  mutable std::map<std::string, std::uint32_t, std::less<>> lines;

  static std::uint32_t line_of(const toml::node& n) { return n.source().begin.line; }
  static std::string type_name(const toml::node& n) { return toml_type_name(n); }

  [[noreturn]] void fail(std::uint32_t line, std::string_view key, const std::string& what) const {
    if (line > 0) throw Error(fmt::format("{}:{}: {}: {}", source, line, key, what));
    throw Error(fmt::format("{}: {}: {}", source, key, what));
  }
  // At the line `key` was read from, if it was.
  [[noreturn]] void fail(std::string_view key, const std::string& what) const {
    const auto it = lines.find(key);
    fail(it == lines.end() ? 0 : it->second, key, what);
  }

  double number(const toml::node& n, std::string_view key) const {
    note(n, key);
    if (!n.is_number()) fail(line_of(n), key, "must be a number, got " + type_name(n));
    return toml_number(n);
  }

  // A whole number in [lo, hi].
  std::uint64_t whole(const toml::node& n, std::string_view key, std::uint64_t lo,
                      std::uint64_t hi) const {
    note(n, key);
    if (!n.is_integer()) fail(line_of(n), key, "must be a whole number, got " + type_name(n));
    const std::int64_t v = n.value<std::int64_t>().value_or(-1);
    if (v < 0 || static_cast<std::uint64_t>(v) < lo || static_cast<std::uint64_t>(v) > hi) {
      fail(line_of(n), key, fmt::format("must be a whole number from {} to {}, got {}", lo, hi, v));
    }
    return static_cast<std::uint64_t>(v);
  }

  std::string text(const toml::node& n, std::string_view key) const {
    note(n, key);
    const auto* s = n.as_string();
    if (s == nullptr) fail(line_of(n), key, "must be a string, got " + type_name(n));
    return s->get();
  }

  const toml::table& table(const toml::node& n, std::string_view key) const {
    note(n, key);
    const auto* t = n.as_table();
    if (t == nullptr) fail(line_of(n), key, "must be a table, got " + type_name(n));
    return *t;
  }

  // A resistance: the string "open" (kOpenCircuit) or a number, whose range the caller checks.
  double resistance_value(const toml::node& n, std::string_view key) const {
    note(n, key);
    if (const auto* s = n.as_string()) {
      if (s->get() == kOpenName) return kOpenCircuit;
      fail(line_of(n), key,
           fmt::format("must be a positive number or \"open\", got \"{}\"", printable(s->get())));
    }
    if (!n.is_number()) {
      fail(line_of(n), key, "must be a positive number or \"open\", got " + type_name(n));
    }
    return toml_number(n);
  }

 private:
  void note(const toml::node& n, std::string_view key) const {
    lines.insert_or_assign(std::string(key), line_of(n));
  }
};

}  // namespace vsi::bench
