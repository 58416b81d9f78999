// Netlists of the power stage for the ngspice co-simulation: reading, checking, and the deck
// that is handed to ngspice.
//
// A netlist is an ordinary SPICE circuit (first line: the title) that the co-simulation relies
// on for these names, all at its top level (case does not matter):
//   Vbridge n+ n- external   the bridge: v(n+) - v(n-) = Vdc*(PWM1 - PWM2), set every grid step
//   Lf n1 n2 ...             the filter inductor; iL is its current from n1 to n2
//   node vc                  the capacitor voltage vc = v(vc), against ground (node 0)
//   Vio n+ n- 0              a 0 V source in series with the load; io is its current n+ -> n-
//   Vload n+ n- external     optional: its voltage is set to the load conductance 1/R in
//                            siemens (0 for an open circuit), for a load driven by the scenario
// The co-simulation defines .param L, rL and C (from the scenario's filter) ahead of the
// netlist's own lines, and adds the transient analysis itself; a netlist has no analysis or
// .control section of its own.
//
// ngspice is handed one self-contained circuit and nothing it could run. The bench expands
// .include and .lib itself (paths relative to the including file; regular files only, nested
// at most kMaxIncludeDepth deep, no file including itself, at most kMaxNetlistBytes and
// kMaxNetlistCards read in all), drops comments and .title, and lets through only element lines and
// the dot-cards of a circuit description (kCircuitCards). The card name is read as ngspice reads
// it: any case, leading blanks skipped, continuation lines joined, and a card that only starts with
// a known name (".controls") is not that card. So ngspice's control language (.control sections,
// "*#" lines, a "*ng_script" title) never reaches it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/errors/errors.h"
#include "bench/files/input_file.h"

namespace vsi::bench::ngspice {

// A failure that ngspice reports during a run. The message is meant for the user as it stands.
class SpiceError : public bench::RunFailed {
 public:
  using bench::RunFailed::RunFailed;
};

// A netlist that cannot be used: a fault found in it by the checks here or by ngspice when it
// loads it, or a mismatch with the scenario. Bad input, as opposed to a failure during the run.
class NetlistError : public bench::BadInput {
 public:
  using bench::BadInput::BadInput;
};

struct Param {
  std::string name;
  double value = 0.0;
};

// The dot-cards a netlist may hold besides those the bench expands itself (.include, .inc,
// .lib, .endl, .title, .end).
inline constexpr const char* kCircuitCards[] = {
    ".param", ".model", ".subckt",  ".ends",   ".global", ".func", ".if",      ".elseif",
    ".else",  ".endif", ".options", ".option", ".opt",    ".ic",   ".nodeset", ".temp"};

// Bounds on what one netlist reads, its includes and library sections counted each time.
inline constexpr int kMaxIncludeDepth = 16;
inline constexpr std::uintmax_t kMaxNetlistBytes = std::uintmax_t{16} << 20;
// ... and on its cards, includes among them: ngspice takes about 1 KiB for a card of a few bytes,
// so 16 MiB of short cards would take gigabytes.
inline constexpr std::uintmax_t kMaxNetlistCards = 100'000;

// Where a line of the circuit comes from: a file of Deck::files and its line (1-based).
struct SourceLine {
  int file = 0;
  int line = 0;
};

// A file that a netlist read, for messages and for telling outputs from inputs.
struct NetlistFile {
  std::string path;         // as written (relative ones from the including file's folder)
  bench::files::FileId id;  // its identity; {0, 0} for a shipped netlist
  bool on_disk = false;     // false for a shipped netlist
  std::string digest;       // files::digest_bytes() of the text read
};

// A checked netlist, expanded into one self-contained circuit.
struct Deck {
  std::string origin;               // where it came from, for messages (a path, or "default")
  std::string choice;               // which netlist --netlist chose, in words, for the user
  std::string title;                // its first line (or its .title)
  std::vector<std::string> lines;   // the circuit's cards, includes expanded, comments dropped
  std::vector<SourceLine> sources;  // where each of `lines` starts
  std::vector<NetlistFile> files;   // [0] the netlist, then every file it included
  bool has_load_source = false;     // it has Vload
  std::vector<Param> params;        // .param lines put ahead of the netlist
};

// Checks netlist text and expands what it includes. `origin` names it in messages; relative
// .include and .lib paths are taken from `base_dir` ("" = the current directory). Throws
// NetlistError naming the file and line.
Deck parse_netlist(std::string_view text, const std::string& origin, const std::string& base_dir);

// Reads and checks a netlist file. Throws NetlistError.
Deck load_netlist_file(const std::string& path);

// The netlist that `--netlist` names ("" is "default"). A name without a '/' that is a
// shipped netlist's is that netlist, even if a file of that name is in the current folder
// (write ./NAME for the file); anything else is a file. Deck::choice says which was taken.
// Throws NetlistError, listing the shipped names when it is neither.
Deck resolve_netlist(const std::string& name_or_path);

// The netlists that ship with the bench: "default" (the LC filter and a resistive load driven
// by the scenario) and "rectifier" (a diode-bridge load with smoothing capacitor).
Deck shipped_netlist(std::string_view name);
std::vector<std::string> shipped_netlist_names();
// The text of a shipped netlist, as in bench/ngspice/netlists/NAME.cir.
std::string_view shipped_netlist_text(std::string_view name);

// The deck handed to ngspice: title, parameters, the netlist, and the transient analysis
// up to `tstop` with steps of at most `dt`, from the operating point, storing nothing (the
// values reach the co-simulation point by point).
std::vector<std::string> deck_lines(const Deck& deck, double dt, double tstop);

// Where line `n` (1-based) of deck_lines() comes from, as "file:line"; "" for a line that
// the co-simulation added.
std::string source_of(const Deck& deck, int n);

}  // namespace vsi::bench::ngspice
