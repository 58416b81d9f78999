#include "bench/ngspice/netlist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vsi::ngspice {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The line without an inline comment (';', '//', or '$' after a blank), for reading its words.
std::string code_part(const std::string& s) {
  std::size_t cut = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool blank_before = i == 0 || std::isspace(static_cast<unsigned char>(s[i - 1]));
    if (s[i] == ';' || (s[i] == '$' && blank_before) ||
        (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/')) {
      cut = i;
      break;
    }
  }
  return s.substr(0, cut);
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

struct Line {
  int number = 0;  // first physical line, 1-based
  std::string text;
};

// Physical lines joined with their '+' continuations. The title (line 1) is not included.
std::vector<Line> logical_lines(std::string_view text, std::string& title) {
  std::vector<Line> out;
  int number = 0;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++number;
    pos = end + 1;
    if (first) {
      title = line;
      first = false;
      continue;
    }
    const std::string t = trim(line);
    if (!t.empty() && t[0] == '+' && !out.empty()) {
      out.back().text.append(1, ' ').append(trim(std::string_view(t).substr(1)));
    } else {
      out.push_back({number, line});
    }
    if (end == text.size()) break;
  }
  return out;
}

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

// A relative path in an .include or .lib card, made absolute from `base_dir`.
std::string with_absolute_path(const std::string& line, const std::string& base_dir) {
  const std::string code = code_part(line);
  const std::vector<std::string> w = words(code);
  if (w.size() < 2) return line;
  std::string path = w[1];
  const bool quotes = path.size() >= 2 && path.front() == '"' && path.back() == '"';
  if (quotes) path = path.substr(1, path.size() - 2);
  if (path.empty() || std::filesystem::path(path).is_absolute()) return line;
  const std::filesystem::path base =
      base_dir.empty() ? std::filesystem::current_path() : std::filesystem::absolute(base_dir);
  std::string rebuilt = w[0] + " \"" + (base / path).lexically_normal().string() + "\"";
  for (std::size_t i = 2; i < w.size(); ++i) rebuilt += " " + w[i];
  return rebuilt;
}

bool is_analysis(const std::string& card) {
  static const char* const kAnalyses[] = {".tran", ".op",   ".ac",    ".dc",  ".noise", ".tf",
                                          ".pz",   ".sens", ".disto", ".pss", ".sp"};
  return std::find_if(std::begin(kAnalyses), std::end(kAnalyses),
                      [&](const char* a) { return card == a; }) != std::end(kAnalyses);
}

}  // namespace

Deck parse_netlist(std::string_view text, const std::string& origin, const std::string& base_dir) {
  Deck deck;
  deck.origin = origin;
  if (trim(text).empty()) throw NetlistError("netlist " + origin + " is empty");
  const std::vector<Line> lines = logical_lines(text, deck.title);
  int at = 0;
  auto keep = [&](const std::string& card) {
    deck.lines.push_back(card);
    deck.line_numbers.push_back(at);
  };
  auto fail = [&](const Line& l, const std::string& what) {
    throw NetlistError(origin + ":" + std::to_string(l.number) + ": " + what);
  };

  bool bridge = false;
  bool inductor = false;
  bool sense = false;
  bool node_vc = false;
  int depth = 0;  // inside .subckt ... .ends
  for (const Line& l : lines) {
    at = l.number;
    const std::vector<std::string> w = words(lower(code_part(l.text)));
    if (w.empty()) continue;
    if (w[0][0] == '*') {
      keep(l.text);
      continue;
    }
    const std::string& head = w[0];
    if (head == ".end") break;
    if (head[0] == '.') {
      if (head == ".control" || head == ".endc") {
        fail(l,
             "a netlist for the co-simulation has no .control section; the bench runs the "
             "transient analysis itself");
      }
      if (is_analysis(head)) {
        fail(l, "remove " + quoted(head) +
                    ": the bench runs the transient analysis itself, with the scenario's dt and "
                    "duration");
      }
      if (head == ".subckt") ++depth;
      if (head == ".ends" && depth > 0) --depth;
      if (head == ".include" || head == ".inc" || (head == ".lib" && w.size() >= 2)) {
        keep(with_absolute_path(l.text, base_dir));
        continue;
      }
      keep(l.text);
      continue;
    }
    keep(l.text);
    if (depth > 0) continue;

    const bool external = std::find(w.begin(), w.end(), "external") != w.end();
    if (head == "vbridge" || head == "vload") {
      if (w.size() != 4 || w[3] != "external") {
        fail(l, "the " + std::string(head == "vbridge" ? "bridge" : "load") + " source must read " +
                    quoted(std::string(head == "vbridge" ? "Vbridge" : "Vload") +
                           " <node+> <node-> external") +
                    " (no value before 'external': ngspice cannot run that form)");
      }
      (head == "vbridge" ? bridge : deck.has_load_source) = true;
    } else if (external) {
      fail(l, "only Vbridge and Vload are driven by the bench; " + quoted(w[0]) +
                  " cannot be an external source");
    } else if (head == "lf") {
      inductor = true;
    } else if (head == "vio") {
      const bool zero =
          (w.size() == 4 && w[3] == "0") || (w.size() == 5 && w[3] == "dc" && w[4] == "0");
      if (!zero) fail(l, "Vio senses the load current and must be a 0 V source: 'Vio n+ n- 0'");
      sense = true;
    }
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i] == "vc") node_vc = true;
    }
  }
  if (depth > 0) throw NetlistError("netlist " + origin + ": a .subckt has no .ends");
  if (!bridge) {
    throw NetlistError("netlist " + origin +
                       " has no bridge source: add 'Vbridge <node+> <node-> external'");
  }
  if (!inductor) throw NetlistError("netlist " + origin + " has no filter inductor named Lf");
  if (!sense) {
    throw NetlistError("netlist " + origin +
                       " has no load-current sense source: add 'Vio <node+> <node-> 0' in series "
                       "with the load");
  }
  if (!node_vc) throw NetlistError("netlist " + origin + " has no node vc (the capacitor voltage)");
  return deck;
}

Deck load_netlist_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw NetlistError("netlist file '" + path + "' does not exist or is not a file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw NetlistError("cannot read netlist file '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_netlist(text.str(), path, std::filesystem::absolute(path).parent_path().string());
}

Deck resolve_netlist(const std::string& name_or_path) {
  if (name_or_path.empty()) return shipped_netlist("default");
  std::error_code ec;
  if (std::filesystem::exists(name_or_path, ec)) return load_netlist_file(name_or_path);
  const std::vector<std::string> names = shipped_netlist_names();
  if (std::find(names.begin(), names.end(), name_or_path) != names.end()) {
    return shipped_netlist(name_or_path);
  }
  std::string known;
  for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
  throw NetlistError("no netlist file '" + name_or_path +
                     "', nor a shipped netlist of that name (shipped: " + known + ")");
}

Deck shipped_netlist(std::string_view name) {
  return parse_netlist(shipped_netlist_text(name), std::string(name), "");
}

std::vector<std::string> deck_lines(const Deck& deck, double dt, double tstop) {
  auto number = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf);
  };
  std::vector<std::string> out;
  out.push_back(deck.title.empty() ? std::string("vsi-servo power stage") : deck.title);
  for (const Param& p : deck.params) out.push_back(".param " + p.name + "=" + number(p.value));
  out.insert(out.end(), deck.lines.begin(), deck.lines.end());
  out.push_back(".save none");
  out.push_back(".tran " + number(dt) + " " + number(tstop) + " 0 " + number(dt));
  out.push_back(".end");
  return out;
}

int source_line(const Deck& deck, int n) {
  if (n == 1) return 1;
  const int first = 2 + static_cast<int>(deck.params.size());
  const int i = n - first;
  if (i < 0 || i >= static_cast<int>(deck.line_numbers.size())) return 0;
  return deck.line_numbers[static_cast<std::size_t>(i)];
}

}  // namespace vsi::ngspice
