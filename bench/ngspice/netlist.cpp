/*
 * Turns a netlist, given as text, a file or a shipped name, into a Deck: a flat list of cards,
 * each with the file and line it came from. The ways in meet in build(), where the Expander
 * splices included files into the list and check_cards() then refuses whatever the co-simulation
 * cannot run. After that deck_lines() wraps the cards into the text ngspice loads, and source_of()
 * maps a line of that text back to its origin. The last two share one line layout and must change
 * together. Problems in a netlist surface as NetlistError, with file and line where a single card
 * is to blame.
 */
#include "bench/ngspice/netlist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "bench/files/digest.h"
#include "bench/text/printable.h"

namespace vsi::bench::ngspice {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F can be.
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
    // Only '$' needs a blank before it, so 'r$1 a b' stays whole while 'r1 a b 1k $ load' loses
    // its tail. ';' and '//' cut wherever they stand.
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

// The logical lines of netlist text, one at a time: a physical line joined with the '+'
// continuations that follow it. With `has_title`, line 1 is the title and not a line.
class LogicalLines {
 public:
  // Reads one physical line ahead, because a card is known to be complete only once the next line
  // turns out not to start with '+'. The title is taken before that and never joined with
  // continuations.
  LogicalLines(std::string_view text, bool has_title, std::string& title) : text_(text) {
    if (has_title && physical(ahead_)) title = ahead_.text;
    have_ahead_ = physical(ahead_);
  }

  // The next logical line into `out`; false at the end of the text.
  bool next(Line& out) {
    if (!have_ahead_) return false;
    out = std::move(ahead_);
    // 'r1 a b' followed by '+ 1k' comes out as 'r1 a b 1k' under the number of its first line. A
    // blank line ends the card too, so a '+' after it begins a logical line of its own, which
    // check_cards() refuses.
    while ((have_ahead_ = physical(ahead_))) {
      const std::string t = trim(ahead_.text);
      if (t.empty() || t[0] != '+') break;
      out.text.append(1, ' ').append(trim(std::string_view(t).substr(1)));
    }
    return true;
  }

 private:
  // The next physical line, without its line break.
  bool physical(Line& line) {
    // pos_ equal to the size still yields a line: text ending in a line break has one last empty
    // line. Only size + 1 means the end.
    if (pos_ > text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line.number = ++number_;
    line.text.assign(text_.substr(pos_, end - pos_));
    // Files with CRLF line ends would otherwise keep a '\r' at the end of each line.
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    pos_ = end == text_.size() ? text_.size() + 1 : end + 1;
    return true;
  }

  // A view, so the caller's text must outlive this object.
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
  Line ahead_;  // the physical line after the logical one returned last
  bool have_ahead_ = false;
};

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

// Netlist text quoted in a message: a NUL byte would end the message there, so control bytes
// and invalid UTF-8 are written as \xNN.
std::string shown(const std::string& s) {
  return quoted(bench::printable(s));
}

// A dot-card's name as ngspice reads it: the dot and the letters, digits and '_' after it, in
// lower case (".if(x)" is ".if", ".controls" is ".controls").
std::string card_name(const std::string& code) {
  std::size_t e = 1;
  while (e < code.size() && (std::isalnum(static_cast<unsigned char>(code[e])) || code[e] == '_'))
    ++e;
  return lower(std::string_view(code).substr(0, e));
}

// Matches whole lower-case names as card_name() returns them. These cards would fail the
// circuit-card test as well; testing them first gives the user a more useful message.
bool is_analysis(const std::string& card) {
  static const char* const kAnalyses[] = {".tran", ".op",   ".ac",    ".dc",  ".noise", ".tf",
                                          ".pz",   ".sens", ".disto", ".pss", ".sp"};
  return std::find_if(std::begin(kAnalyses), std::end(kAnalyses),
                      [&](const char* a) { return card == a; }) != std::end(kAnalyses);
}

bool is_circuit_card(const std::string& card) {
  return std::find_if(std::begin(kCircuitCards), std::end(kCircuitCards),
                      [&](const char* a) { return card == a; }) != std::end(kCircuitCards);
}

// The path (quoted or not) and what follows it, after a card's name.
struct PathArgument {
  std::string path;
  std::vector<std::string> rest;
};

// For '.lib "my parts.lib" TT' the path is 'my parts.lib' and the rest is TT, both in their
// original case. An unclosed quote leaves the path empty, which include() reports as a missing
// file name.
PathArgument path_argument(const std::string& code) {
  std::size_t i = 0;
  while (i < code.size() && !std::isspace(static_cast<unsigned char>(code[i]))) ++i;
  while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) ++i;
  PathArgument a;
  if (i < code.size() && (code[i] == '"' || code[i] == '\'')) {
    const std::size_t close = code.find(code[i], i + 1);
    if (close == std::string::npos) return a;
    a.path = code.substr(i + 1, close - i - 1);
    i = close + 1;
  } else {
    const std::size_t b = i;
    while (i < code.size() && !std::isspace(static_cast<unsigned char>(code[i]))) ++i;
    a.path = code.substr(b, i - b);
  }
  a.rest = words(code.substr(i));
  return a;
}

// Expands a netlist's .include and .lib cards into one list of cards, bounded in depth and
// size, refusing cycles and anything but regular files.
class Expander {
 public:
  // Fills the deck in place, so the deck must outlive the expander and already hold files[0],
  // which where() needs for messages. After an exception the deck is only partly filled.
  explicit Expander(Deck& deck) : deck_(deck) {}

  // The lines of file `file` (an index into deck_.files), or of its .lib section `section`
  // ("" = the whole file). Relative paths are taken from `dir`.
  // Returns whether the section was there.
  bool expand(std::string_view text, int file, const std::filesystem::path& dir,
              const std::string& section, bool is_netlist) {
    std::string title;
    LogicalLines lines(text, is_netlist, title);
    if (is_netlist) deck_.title = title;
    // A whole file counts as found and is read from its first line; a section is read only after
    // its '.lib NAME' line has been met.
    bool in_section = section.empty();  // reading the lines asked for
    bool skipping = false;              // inside another section of a library file
    bool found = section.empty();
    Line l;
    while (lines.next(l)) {
      // Set before any check, since fail() takes the place it reports from at_.
      at_ = {file, l.number};
      const std::string code = trim(code_part(l.text));
      if (code.empty() || code[0] == '*') continue;
      // Elements get an empty head, so none of the dot-card tests below can match them.
      const std::string head = code[0] == '.' ? card_name(code) : std::string();
      // Lower case here and in the section name that include() passes, so 'TT' finds '.lib tt'.
      const std::vector<std::string> w = words(lower(code));
      if (skipping || !in_section) {
        // Outside the lines asked for only the section bounds matter.
        if (head == ".endl") {
          // Two words open a section, while a '.lib FILE NAME' card has three and is passed over
          // here. Without skipping, a '.lib NAME' line inside an unwanted section could be taken
          // for the start of the wanted one.
          skipping = false;
        } else if (head == ".lib" && w.size() == 2) {
          if (!section.empty() && w[1] == section) {
            in_section = found = true;
          } else {
            skipping = true;
          }
        }
        continue;
      }
      // Ends only the file being read: after an included file's '.end', the file that included it
      // carries on with its next card.
      if (head == ".end") break;
      if (head == ".endl") {
        if (section.empty()) fail("'.endl' without a '.lib' section before it");
        // Reading stops at the first section of that name; a later one with the same name is not
        // looked at.
        in_section = false;
        break;
      }
      if (head == ".lib" && w.size() == 2) {
        if (!section.empty()) fail("a '.lib' section inside the section '" + section + "'");
        fail(
            "'.lib' needs a file name and a section name (a section, '.lib NAME' to '.endl', "
            "belongs in a library file that a '.lib FILE NAME' card reads)");
      }
      if (head == ".title") {
        // A later '.title' replaces an earlier one and the title line, even when it comes from an
        // included file. It is not counted as a card.
        deck_.title = trim(std::string_view(code).substr(6));
        continue;
      }
      // Include cards count too, so files that hold little but includes still run into the limit.
      if (++cards_ > kMaxNetlistCards) {
        fail("the netlist and what it includes come to more than " +
             std::to_string(kMaxNetlistCards) + " cards");
      }
      if (head == ".include" || head == ".inc" || head == ".lib") {
        include(code, head, dir);
        continue;
      }
      // lines and sources grow together, one entry each per card; check_cards() and source_of()
      // use the same index for both. The stored text has its comments removed and continuations
      // joined, but keeps its case for ngspice.
      deck_.lines.push_back(code);
      deck_.sources.push_back(at_);
    }
    return found;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw NetlistError(where(at_) + ": " + what);
  }

  std::string where(const SourceLine& s) const {
    return deck_.files[static_cast<std::size_t>(s.file)].path + ":" + std::to_string(s.line);
  }

  // Marks `file` as being read (its section `section`), refusing a cycle.
  void enter(const std::string& key) {
    // Only a file still being read is a cycle; including the same file twice in succession is
    // allowed, because leave() has dropped its key by then. The message walks the loop, as in
    // 'a.cir -> b.inc -> a.cir'.
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      if (stack_[i].key != key) continue;
      std::string chain;
      for (std::size_t j = i; j < stack_.size(); ++j) chain += stack_[j].name + " -> ";
      fail("the netlist includes itself: " + chain + stack_[i].name);
    }
    // Takes the name set last, so set_current_name() has to come before enter().
    stack_.push_back({key, current_name_});
  }
  void leave() { stack_.pop_back(); }
  void set_current_name(std::string name) { current_name_ = std::move(name); }

  // build() starts this with the size of the netlist itself, so the limit in include() covers the
  // whole tree.
  std::uintmax_t bytes = 0;  // netlist text read so far, repeated includes counted each time

 private:
  // An .include or .lib card: reads the file (a library's section) in place of the card.
  void include(const std::string& code, const std::string& head, const std::filesystem::path& dir) {
    const PathArgument arg = path_argument(code);
    const bool lib = head == ".lib";
    if (arg.path.empty()) fail("'" + head + "' needs a file name");
    // System calls end a path at its first NUL byte, so another file than the one written would be
    // opened.
    if (arg.path.find('\0') != std::string::npos) {
      fail("the file name of '" + head + "' holds a NUL byte: " + shown(arg.path));
    }
    if (lib && arg.rest.size() != 1) fail("'.lib' needs a file name and a section name");
    if (!lib && !arg.rest.empty()) fail("'" + head + "' takes one file name");
    // For a netlist file the stack already holds the netlist itself: its own cards see size 1, and
    // with a limit of 3 the includes may go three levels down.
    if (static_cast<int>(stack_.size()) > kMaxIncludeDepth) {
      fail("includes nest deeper than " + std::to_string(kMaxIncludeDepth) + " files");
    }
    std::filesystem::path path(arg.path);
    // Relative to the folder of the file that holds the card, not to the netlist's.
    if (path.is_relative()) path = dir / path;
    // The path as written: the system resolves "link/../x" from where the link points, so it
    // is not normalised by its text.
    const std::string shown = path.string();
    bench::files::InputFile f;
    try {
      f = bench::files::read_input_file(shown, lib ? "library file" : "included file",
                                        kMaxNetlistBytes);
    } catch (const bench::files::InputFileError& e) {
      // Thrown again through fail(), so that the message also names the card that asked for the
      // file.
      fail(e.what());
    }
    // The reader limits each file alone; this limits their sum.
    bytes += f.text.size();
    if (bytes > kMaxNetlistBytes) {
      fail("the netlist and what it includes come to more than " +
           std::to_string(kMaxNetlistBytes) + " bytes");
    }
    const std::string section = lib ? lower(arg.rest[0]) : std::string();
    const std::string name = lib ? shown + " (section " + arg.rest[0] + ")" : shown;
    // expand() moves at_ through the included file. It is put back before the section check, so
    // that a missing section is reported at the '.lib' card.
    const SourceLine from = at_;
    const std::string outer = current_name_;
    set_current_name(name);
    // Device and inode identify the file whatever path or link led to it. The section belongs to
    // the key because one section of a library may read another section of the same file. Entering
    // before expand() keeps a cycle error at the card that closes the loop.
    enter(std::to_string(f.id.dev) + ":" + std::to_string(f.id.ino) + ":" + section);
    const int index = add_file(shown, f.id, bench::files::digest_bytes(f.text));
    const bool found = expand(f.text, index, path.parent_path(), section, false);
    at_ = from;
    if (!found) fail("library file '" + shown + "' has no section '" + arg.rest[0] + "'");
    leave();
    set_current_name(outer);
    at_ = from;
  }

  // The same file under the same path shares one entry; under a second path it gets its own, so
  // messages show the path as used. Entries are only appended, since SourceLine keeps indices into
  // this list.
  int add_file(const std::string& path, const bench::files::FileId& id, std::string digest) {
    for (std::size_t i = 0; i < deck_.files.size(); ++i) {
      if (deck_.files[i].on_disk && deck_.files[i].id == id && deck_.files[i].path == path)
        return static_cast<int>(i);
    }
    deck_.files.push_back({path, id, true, std::move(digest)});
    return static_cast<int>(deck_.files.size()) - 1;
  }

  struct Frame {
    std::string key;   // file identity and section
    std::string name;  // for the message
  };
  Deck& deck_;
  SourceLine at_;
  std::vector<Frame> stack_;
  std::string current_name_;
  std::uintmax_t cards_ = 0;  // cards read so far, includes counted as cards too
};

// Checks the expanded cards: only a circuit description, with the names the co-simulation needs.
void check_cards(Deck& deck, const Expander& x) {
  bool bridge = false;
  bool inductor = false;
  bool sense = false;
  bool node_vc = false;
  int depth = 0;  // inside .subckt ... .ends
  for (std::size_t i = 0; i < deck.lines.size(); ++i) {
    const std::string& code = deck.lines[i];
    const std::string where = x.where(deck.sources[i]);
    auto fail = [&](const std::string& what) { throw NetlistError(where + ": " + what); };
    const std::vector<std::string> w = words(lower(code));
    if (code[0] == '.') {
      const std::string head = card_name(code);
      // Matches by prefix, so longer names that begin this way are refused with the same message.
      if (head.rfind(".control", 0) == 0 || head.rfind(".endc", 0) == 0) {
        fail(
            "a netlist for the co-simulation has no .control section; the bench runs the "
            "transient analysis itself");
      }
      if (is_analysis(head)) {
        fail("remove " + quoted(head) +
             ": the bench runs the transient analysis itself, with the scenario's dt and duration");
      }
      if (!is_circuit_card(head)) {
        std::string known;
        for (const char* c : kCircuitCards) known += std::string(known.empty() ? "" : " ") + c;
        // A dot with no name after it, as in '.(x)', leaves nothing to quote, so the whole card is
        // shown instead.
        fail((head.size() > 1 ? quoted(head) : shown(code)) +
             " is not a card of a circuit description; a netlist may use " + known +
             " .include .lib .title .end");
      }
      if (head == ".subckt") ++depth;
      if (head == ".ends" && depth > 0) --depth;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(code[0]))) {
      fail(shown(code.substr(0, 1)) +
           " does not start a card: a line holds an element (a name starting with a letter), a "
           "dot-card or a '*' comment");
    }
    // Elements inside a subcircuit do not count towards the required names: the run looks for
    // 'vc', 'lf#branch' and 'vio#branch', the names of top-level parts.
    if (depth > 0) continue;

    const std::string& head = w[0];
    const bool external = std::find(w.begin(), w.end(), "external") != w.end();
    if (head == "vbridge" || head == "vload") {
      // Exactly four words, so any value or option besides 'external' is refused.
      if (w.size() != 4 || w[3] != "external") {
        fail("the " + std::string(head == "vbridge" ? "bridge" : "load") + " source must read " +
             quoted(std::string(head == "vbridge" ? "Vbridge" : "Vload") +
                    " <node+> <node-> external") +
             " (no value before 'external': ngspice cannot run that form)");
      }
      (head == "vbridge" ? bridge : deck.has_load_source) = true;
    } else if (external) {
      fail("only Vbridge and Vload are driven by the bench; " + shown(w[0]) +
           " cannot be an external source");
    } else if (head == "lf") {
      inductor = true;
    } else if (head == "vio") {
      // Compares text, not numbers: '0' and 'dc 0' pass, '0.0' does not. A 0 V source leaves the
      // circuit unchanged, and its branch current is the io sample.
      const bool zero =
          (w.size() == 4 && w[3] == "0") || (w.size() == 5 && w[3] == "dc" && w[4] == "0");
      if (!zero) fail("Vio senses the load current and must be a 0 V source: 'Vio n+ n- 0'");
      sense = true;
    }
    // Any word after the name counts, not just those in node positions, so this can be satisfied
    // without a real node. find_vectors() makes the final check on the vectors ngspice sends.
    for (std::size_t j = 1; j < w.size(); ++j) {
      if (w[j] == "vc") node_vc = true;
    }
  }
  const std::string& origin = deck.origin;
  if (depth > 0) throw NetlistError("netlist " + origin + ": a .subckt has no .ends");
  // Vload is optional: its absence raises no error here and only leaves has_load_source unset.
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
}

// Expands and checks the netlist text of `deck.files[0]`.
void build(Deck& deck, std::string_view text, const std::string& base_dir, const std::string& key) {
  if (trim(text).empty()) throw NetlistError("netlist " + deck.origin + " is empty");
  Expander x(deck);
  x.bytes = text.size();
  x.set_current_name(deck.origin);
  // Text that was not read from disk has no file identity, so its key is empty and it takes no
  // place on the include stack.
  if (!key.empty()) x.enter(key);
  const std::filesystem::path dir =
      base_dir.empty() ? std::filesystem::current_path() : std::filesystem::absolute(base_dir);
  // The only call with is_netlist set: included files have no title line, and their first line is
  // read like the others. The result needs no check, as a whole file is always found.
  x.expand(text, 0, dir, "", true);
  // Runs on the expanded list, so required elements may come from an included file.
  check_cards(deck, x);
}

}  // namespace

Deck parse_netlist(std::string_view text, const std::string& origin, const std::string& base_dir) {
  Deck deck;
  deck.origin = origin;
  deck.choice = "netlist " + origin;
  deck.files.push_back({origin, {}, false, bench::files::digest_bytes(text)});
  build(deck, text, base_dir, "");
  return deck;
}

Deck load_netlist_file(const std::string& path) {
  bench::files::InputFile f;
  try {
    f = bench::files::read_input_file(path, "netlist file", kMaxNetlistBytes);
  } catch (const bench::files::InputFileError& e) {
    throw NetlistError(e.what());
  }
  Deck deck;
  deck.origin = path;
  deck.choice = "the netlist file " + quoted(path);
  deck.files.push_back({path, f.id, true, bench::files::digest_bytes(f.text)});
  // Same form as the key in include(), with an empty section, so a file that includes itself is
  // caught at its first '.include'.
  build(deck, f.text, std::filesystem::absolute(path).parent_path().string(),
        std::to_string(f.id.dev) + ":" + std::to_string(f.id.ino) + ":");
  return deck;
}

// A bare name that matches a shipped netlist wins over a file of that name in the current folder;
// anything with a '/' is taken as a path. An empty argument selects the shipped 'default'.
Deck resolve_netlist(const std::string& name_or_path) {
  if (name_or_path.empty()) return shipped_netlist("default");
  const std::vector<std::string> names = shipped_netlist_names();
  const bool shipped = name_or_path.find('/') == std::string::npos &&
                       std::find(names.begin(), names.end(), name_or_path) != names.end();
  if (shipped) {
    Deck deck = shipped_netlist(name_or_path);
    std::error_code ec;
    // symlink_status looks at the link itself, so even a dangling link of that name brings up the
    // note.
    if (std::filesystem::symlink_status(name_or_path, ec).type() !=
        std::filesystem::file_type::not_found) {
      deck.choice += " (not ./" + name_or_path + " in the current folder: write ./" + name_or_path +
                     " for that)";
    }
    return deck;
  }
  std::error_code ec;
  // Only a bare name gets the list of shipped netlists; a path that does not exist is reported by
  // load_netlist_file().
  if (name_or_path.find('/') == std::string::npos &&
      std::filesystem::symlink_status(name_or_path, ec).type() ==
          std::filesystem::file_type::not_found) {
    std::string known;
    for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
    throw NetlistError("no netlist file '" + name_or_path +
                       "', nor a shipped netlist of that name (shipped: " + known + ")");
  }
  return load_netlist_file(name_or_path);
}

Deck shipped_netlist(std::string_view name) {
  Deck deck = parse_netlist(shipped_netlist_text(name), std::string(name), "");
  // Replaces the wording that parse_netlist() put there.
  deck.choice = "the shipped netlist '" + std::string(name) + "'";
  return deck;
}

std::vector<std::string> deck_lines(const Deck& deck, double dt, double tstop) {
  auto number = [](double v) {
    char buf[64];
    // 17 significant digits carry a double through text without loss; 0.1 becomes
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf);
  };
  std::vector<std::string> out;
  // The title line is the bench's own: ngspice reads a deck whose title starts with
  // "*ng_script" as a script of commands.
  out.push_back("vsi-servo power stage" + (deck.title.empty() ? std::string() : ": " + deck.title));
  // One line per parameter between the title and the first card; source_of() counts on this order.
  for (const Param& p : deck.params) out.push_back(".param " + p.name + "=" + number(p.value));
  out.insert(out.end(), deck.lines.begin(), deck.lines.end());
  // Samples are taken in the on_data callback while the run goes on, and no stored vectors are
  // read afterwards.
  out.push_back(".save none");
  // Fields are step, stop, start and largest step; the last one keeps ngspice from proposing steps
  // longer than dt.
  out.push_back(".tran " + number(dt) + " " + number(tstop) + " 0 " + number(dt));
  out.push_back(".end");
  return out;
}

std::string source_of(const Deck& deck, int n) {
  if (n == 1) return deck.files.front().path + ":1";
  const int first = 2 + static_cast<int>(deck.params.size());
  const int i = n - first;
  if (i < 0 || i >= static_cast<int>(deck.sources.size())) return "";
  const SourceLine& s = deck.sources[static_cast<std::size_t>(i)];
  return deck.files[static_cast<std::size_t>(s.file)].path + ":" + std::to_string(s.line);
}

}  // namespace vsi::bench::ngspice
