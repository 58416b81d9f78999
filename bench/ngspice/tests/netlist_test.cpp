// Reading, expanding and checking netlists, before ngspice sees them.
#include "bench/ngspice/netlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/testing/command.h"

namespace vsi::bench::ngspice {
namespace {

const std::string kGood =
    "power stage\n"
    "Vbridge br 0 external\n"
    "Lf br vc {L}\n"
    "Cf vc 0 {C}\n"
    "Vio vc ld 0\n"
    "Rl ld 0 10\n";

// Returns the text of the NetlistError, or "no error" when the netlist is accepted, so a case that
// wrongly passes fails its substring search and prints that. Another exception type is not caught
// and fails the test by itself.
std::string error_of(const std::string& text) {
  try {
    parse_netlist(text, "user.cir", "/work/circuits");
  } catch (const NetlistError& e) {
    return e.what();
  }
  return "no error";
}

// The temporary stream closes at the end of the statement, so the file is complete before the next
// line reads it. Folders in the path must already exist.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Netlist, ShippedNetlistsPassTheChecks) {
  for (const std::string& name : shipped_netlist_names()) {
    SCOPED_TRACE(name);
    const Deck deck = shipped_netlist(name);
    EXPECT_FALSE(deck.title.empty());
    // Of the shipped netlists only "default" has a Vload, so the name itself gives the expected
    // value. Another shipped netlist with a driven load would need this line changed.
    EXPECT_EQ(deck.has_load_source, name == "default");
    EXPECT_EQ(deck.choice, "the shipped netlist '" + name + "'");
  }
  EXPECT_THROW(shipped_netlist("nonesuch"), NetlistError);
}

// Each fault gets one message that names the netlist and, where there is one, the line.
TEST(Netlist, FaultsAreNamedWithTheirLine) {
  // `expected` is matched as a substring, so it may stop before the end of the message.
  struct Case {
    std::string text;
    std::string expected;
  };
  // Faults of absence (empty text, no bridge source, no node vc, a .subckt left open) belong to no
  // single line, so their messages carry only the netlist's name. A .lib with one argument opens a
  // section, which has no place in the netlist itself, so ".lib fast" gets the same message as a
  // .lib call that lacks its section name.
  const std::vector<Case> cases = {
      {"", "netlist user.cir is empty"},
      {"title only\n", "has no bridge source: add 'Vbridge <node+> <node-> external'"},
      {"t\nVbridge br 0 external\nCf vc 0 1u\nVio vc 0 0\n", "has no filter inductor named Lf"},
      {"t\nVbridge br 0 external\nLf br vc 1m\nCf vc 0 1u\n", "has no load-current sense source"},
      {"t\nVbridge br 0 external\nLf br x 1m\nCf x 0 1u\nVio x 0 0\n", "has no node vc"},
      {"t\nVbridge br 0 dc 0 external\n",
       "user.cir:2: the bridge source must read 'Vbridge <node+> <node-> external'"},
      {kGood + "Vload g 0 dc 1\n", "user.cir:7: the load source must read"},
      {kGood + "Vextra a 0 external\n", "user.cir:7: only Vbridge and Vload are driven"},
      {"t\nVbridge br 0 external\nLf br vc 1m\nVio vc 0 1\n", "user.cir:4: Vio senses the load"},
      {kGood + ".tran 1u 1m\n", "user.cir:7: remove '.tran': the bench runs the transient"},
      {kGood + ".OP\n", "user.cir:7: remove '.op'"},
      {kGood + ".subckt x a b\nR1 a b 1\n", "netlist user.cir: a .subckt has no .ends"},
      {kGood + ".save all\n", "user.cir:7: '.save' is not a card of a circuit description"},
      {kGood + ".print tran v(vc)\n", "user.cir:7: '.print' is not a card"},
      {kGood + ". param x=1\n", "user.cir:7: '. param x=1' is not a card"},
      {kGood + "#x a b\n", "user.cir:7: '#' does not start a card"},
      {kGood + "1R a b 1\n", "user.cir:7: '1' does not start a card"},
      {kGood + ".endl\n", "user.cir:7: '.endl' without a '.lib' section"},
      {kGood + ".include\n", "user.cir:7: '.include' needs a file name"},
      {kGood + ".lib models.lib\n", "user.cir:7: '.lib' needs a file name and a section name"},
      {kGood + ".lib fast\nR2 a 0 1\n.endl\n", "user.cir:7: '.lib' needs a file name and a"},
      {kGood + ".include a.lib b.lib\n", "user.cir:7: '.include' takes one file name"},
      {kGood + ".include \"unclosed\n", "user.cir:7: '.include' needs a file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string what = error_of(c.text);
    EXPECT_NE(what.find(c.expected), std::string::npos) << what;
  }
}

// ngspice's control language in every form it reads one, and cards that only start with a
// known name: none of it reaches ngspice. (The same netlists run through vsibench, with a
// canary file that must not appear: bench/cli/tests/hostile_test.cpp.)
TEST(Netlist, ControlLanguageNeverReachesNgspice) {
  const std::string control = "a netlist for the co-simulation has no .control section";
  struct Case {
    std::string extra;
    std::string expected;  // "" = accepted, the line dropped
  };
  const std::vector<Case> cases = {
      {".control\nshell touch canary\n.endc\n", "user.cir:7: " + control},
      {".CONTROL\nshell touch canary\n.endc\n", "user.cir:7: " + control},
      {"   .control\nshell touch canary\n.endc\n", "user.cir:7: " + control},
      {"\t.controls\nshell touch canary\n.endc\n", "user.cir:7: " + control},
      {".controlx\n", "user.cir:7: " + control},
      {".endc\n", "user.cir:7: " + control},
      {"R9 a 0 1\n+ .control\n", ""},  // a continuation is part of the element line
      {".subckt s a b\n.control\n.ends\n", "user.cir:8: " + control},
      {".if (1)\n.control\n.endif\n", "user.cir:8: " + control},
      {".shell touch canary\n", "'.shell' is not a card"},
      {".exec touch canary\n", "'.exec' is not a card"},
      {".incl other.cir\n", "'.incl' is not a card"},
      {".library x.lib s\n", "'.library' is not a card"},
      {"*# shell touch canary\n", ""},
      {"  *#shell touch canary\n", ""},
      {".title *ng_script\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const std::string text = kGood + c.extra;
    if (c.expected.empty()) {
      const Deck deck = parse_netlist(text, "user.cir", "");
      // Looks at the finished deck and not at deck.lines, because the title and the cards added by
      // deck_lines() also reach ngspice.
      for (const std::string& line : deck_lines(deck, 1e-6, 1e-3)) {
        EXPECT_EQ(line.find("shell"), std::string::npos) << line;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test:
        // 0 means the line starts with the text, and npos that it does not.
        EXPECT_NE(line.rfind("*", 0), 0u) << line;
        EXPECT_NE(line.rfind(".title", 0), 0u) << line;
      }
      // Holds for the ".title *ng_script" case as well: the fixed prefix means that the first line
      // never begins with the netlist's own title.
      EXPECT_EQ(deck_lines(deck, 1e-6, 1e-3).front().rfind("vsi-servo power stage", 0), 0u);
    } else {
      const std::string what = error_of(text);
      EXPECT_NE(what.find(c.expected), std::string::npos) << what;
    }
  }
  // A title of "*ng_script" would make ngspice read the deck as commands.
  const Deck deck = parse_netlist("*ng_script\n" + kGood.substr(kGood.find('\n') + 1), "u", "");
  EXPECT_EQ(deck_lines(deck, 1e-6, 1e-3).front(), "vsi-servo power stage: *ng_script");
}

// The inner "Vio a b 5" would break the rule that Vio is a 0 V source if it were taken for the
// top-level one, so acceptance shows that names are checked per subcircuit.
TEST(Netlist, AcceptsOrdinarySpiceForms) {
  // Case does not matter, '+' continues a line, comments are dropped, names inside a
  // subcircuit are its own, and everything after .end is ignored.
  const Deck deck = parse_netlist(
      "Title\n"
      "* comment with Vbridge in it\n"
      "VBRIDGE br 0\n"
      "+ EXTERNAL\n"
      "LF br vc {L} ; inline comment\n"
      ".subckt inner a b\n"
      "Vio a b 5\n"
      ".ends\n"
      "Xload vc 0 inner\n"
      "vio vc ld DC 0\n"
      "Vload g 0 external\n"
      "  Rl ld 0 {1/max(1e-9, 0)}\n"
      ".if(1)\n"
      ".endif\n"
      ".end\n"
      "this line is not read\n",
      "ok.cir", "");
  EXPECT_TRUE(deck.has_load_source);
  EXPECT_EQ(deck.title, "Title");
  // The continuation is joined with one blank in place of its '+', and the case is kept as
  // written, although names are compared without regard to it.
  EXPECT_EQ(deck.lines.at(0), "VBRIDGE br 0 EXTERNAL");
  EXPECT_EQ(deck.lines.at(1), "LF br vc {L}");
  // Index 8 counts cards and not text lines: the comment takes no entry, VBRIDGE and its
  // continuation share entry 0, and the subcircuit's three lines are entries 2 to 4. Leading
  // blanks are gone, but the blank inside the braces stays.
  EXPECT_EQ(deck.lines.at(8), "Rl ld 0 {1/max(1e-9, 0)}");
  // .end itself is not kept, since deck_lines() writes its own as the last line.
  EXPECT_EQ(deck.lines.back(), ".endif");
}

// The bench expands .include and .lib itself, relative to the including file, and hands
// ngspice one circuit; each line still knows where it came from.
TEST(Netlist, IncludesAreExpandedFromTheIncludingFilesFolder) {
  // Normalised because the paths in Deck::files and in source_of() are compared below as plain
  // text.
  const std::string dir =
      std::filesystem::path(testing_support::make_scratch_dir("netlist")).lexically_normal();
  std::filesystem::create_directories(dir + "/models/sub");
  write(dir + "/stage.cir", kGood +
                                ".include models/diodes.inc\n"
                                ".lib 'models/vendor.lib' FAST\n"
                                ".title My stage\n");
  // The .end here ends only this file: X1 after it is not read, yet stage.cir goes on with its
  // .lib line. "sub/more.inc" resolves from models/, the folder of this file, not from that of
  // stage.cir.
  write(dir + "/models/diodes.inc", "* diodes\n.include sub/more.inc\nD1 ld 0 dfast\n.end\nX1\n");
  write(dir + "/models/sub/more.inc", "Rmore ld 0 1k\n");
  // Only the section asked for is taken, and FAST finds "fast" whatever the case. That section
  // pulls in "common" from the same file, which is no cycle because the section differs.
  write(dir + "/models/vendor.lib",
        ".lib slow\n.model dfast d(is=1e-12)\n.endl\n"
        ".lib fast\n.model dfast d(is=1e-9)\n.lib vendor.lib common\n.endl fast\n"
        ".lib common\n.param vt=0.7\n.endl\n");
  const Deck deck = load_netlist_file(dir + "/stage.cir");
  const std::vector<std::string> expected = {"Vbridge br 0 external",
                                             "Lf br vc {L}",
                                             "Cf vc 0 {C}",
                                             "Vio vc ld 0",
                                             "Rl ld 0 10",
                                             "Rmore ld 0 1k",
                                             "D1 ld 0 dfast",
                                             ".model dfast d(is=1e-9)",
                                             ".param vt=0.7"};
  EXPECT_EQ(deck.lines, expected);
  EXPECT_EQ(deck.title, "My stage");
  // Four entries although vendor.lib is used twice, once for each section: a file is listed once.
  ASSERT_EQ(deck.files.size(), 4u);
  EXPECT_EQ(deck.files[1].path, dir + "/models/diodes.inc");
  EXPECT_EQ(deck.files[2].path, dir + "/models/sub/more.inc");
  EXPECT_EQ(deck.files[3].path, dir + "/models/vendor.lib");
  for (const NetlistFile& f : deck.files) EXPECT_TRUE(f.on_disk) << f.path;
  // deck_lines: title, no parameters here, then the cards.
  EXPECT_EQ(source_of(deck, 7), dir + "/models/sub/more.inc:1");
  EXPECT_EQ(source_of(deck, 9), dir + "/models/vendor.lib:5");
  EXPECT_EQ(source_of(deck, 2), dir + "/stage.cir:2");
  std::filesystem::remove_all(dir);
}

// Hostile includes: cycles, depth, size, and files that are not regular files.
TEST(Netlist, HostileIncludesAreRefusedNamingTheFile) {
  const std::string dir =
      std::filesystem::path(testing_support::make_scratch_dir("netlist")).lexically_normal();
  write(dir + "/self.cir", kGood + ".include self.cir\n");
  write(dir + "/a.cir", kGood + ".include b.inc\n");
  write(dir + "/b.inc", "R1 a 0 1\n.include a.cir\n");
  write(dir + "/lib.lib", ".lib one\n.lib lib.lib two\n.endl\n.lib two\n.lib lib.lib one\n.endl\n");
  write(dir + "/libcycle.cir", kGood + ".lib lib.lib one\n");
  write(dir + "/nosection.cir", kGood + ".lib lib.lib three\n");
  // 20 files deep.
  for (int i = 0; i < 20; ++i) {
    // deep.cir includes deep0 at depth 1, so deep15 sits at depth 16, the last one allowed, and
    // its own include is refused. The chain is cut there, so it does not matter that the last file
    // names one that is never written.
    write(dir + "/deep" + std::to_string(i) + ".inc",
          ".include deep" + std::to_string(i + 1) + ".inc\n");
  }
  write(dir + "/deep.cir", kGood + ".include deep0.inc\n");
  // 2^12 copies of a 16 KiB file: far beyond the cap, if each were read.
  write(dir + "/fat0.inc", "* " + std::string(16384, 'x') + "\n");
  // Each level doubles the reads, so fat12 would read fat0 4096 times, about 64 MiB against the
  // cap of 16 MiB. The nesting is 13 deep and the include cards number 8190, so neither of those
  // limits is met first.
  for (int i = 1; i <= 12; ++i) {
    const std::string prev = "fat" + std::to_string(i - 1) + ".inc";
    write(dir + "/fat" + std::to_string(i) + ".inc",
          ".include " + prev + "\n.include " + prev + "\n");
  }
  write(dir + "/fat.cir", kGood + ".include fat12.inc\n");
  // More cards than a circuit needs, short ones (ngspice takes about 1 KiB for each), and as
  // many reads of an empty file.
  std::string thin = kGood, empties = kGood;
  for (int i = 0; i < 100000; ++i) thin += "R a 0 1\n", empties += ".inc empty.inc\n";
  write(dir + "/thin.cir", thin);
  write(dir + "/empty.inc", "");
  write(dir + "/empties.cir", empties);
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it. The reader has to find out the file type without waiting.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir + "/fifo", dir + "/fifo-link");
  std::filesystem::create_directories(dir + "/folder");
  struct Case {
    std::string netlist;  // a file in dir, or netlist text including `include`
    std::string expected;
  };
  // Writes a netlist that includes `target` and returns its path. The hash gives each target a
  // file of its own, and relative targets resolve in `dir`, where that file lies.
  auto including = [&](const std::string& target) {
    const std::string path = dir + "/inc-" + std::to_string(std::hash<std::string>{}(target));
    write(path, kGood + ".include " + target + "\n");
    return path;
  };
  // The including() calls run while this list is built, so their files exist before the loop loads
  // them. For /dev/stdin only the name is expected, since what it refers to depends on how the
  // test was started. For missing.inc, "inc-" checks that the message names the including file.
  const std::vector<Case> cases = {
      {dir + "/self.cir", dir + "/self.cir:7: the netlist includes itself: " + dir +
                              "/self.cir -> " + dir + "/self.cir"},
      {dir + "/a.cir", dir + "/b.inc:2: the netlist includes itself: " + dir + "/a.cir -> " + dir +
                           "/b.inc -> " + dir + "/a.cir"},
      {dir + "/libcycle.cir", "lib.lib:5: the netlist includes itself: " + dir +
                                  "/lib.lib (section one) -> " + dir +
                                  "/lib.lib (section two) -> " + dir + "/lib.lib (section one)"},
      {dir + "/nosection.cir",
       "nosection.cir:7: library file '" + dir + "/lib.lib' has no section 'three'"},
      {dir + "/deep.cir", "deep15.inc:1: includes nest deeper than 16 files"},
      {dir + "/fat.cir", "the netlist and what it includes come to more than 16777216 bytes"},
      {dir + "/thin.cir",
       "thin.cir:100002: the netlist and what it includes come to more than "
       "100000 cards"},
      {dir + "/empties.cir",
       "empties.cir:100002: the netlist and what it includes come to more "
       "than 100000 cards"},
      {including("fifo"), "included file '" + dir + "/fifo' is a FIFO, not a regular file"},
      {including("fifo-link"), "is a FIFO, not a regular file"},
      {including("folder"), "included file '" + dir + "/folder' is a directory"},
      {including("/dev/zero"), "included file '/dev/zero' is a device"},
      {including("/dev/stdin"), "included file '/dev/stdin'"},
      {including("missing.inc"), "inc-"},
      {dir + "/fifo", "netlist file '" + dir + "/fifo' is a FIFO, not a regular file"},
      {dir + "/folder", "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.netlist);
    std::string what = "no error";
    try {
      load_netlist_file(c.netlist);
    } catch (const NetlistError& e) {
      what = e.what();
    }
    EXPECT_NE(what.find(c.expected), std::string::npos) << what;
  }
  std::filesystem::remove_all(dir);
}

TEST(Netlist, DeckAddsParametersAndTheAnalysis) {
  Deck deck = parse_netlist(kGood, "user.cir", "");
  deck.params = {{"L", 250e-6}, {"C", 70e-6}};
  const std::vector<std::string> lines = deck_lines(deck, 1e-6, 0.3);
  // One title, two parameters, the netlist's cards, then three closing lines: .save, .tran and
  // .end.
  ASSERT_EQ(lines.size(), 1 + 2 + deck.lines.size() + 3);
  EXPECT_EQ(lines[0], "vsi-servo power stage: power stage");
  // Seventeen significant digits, enough for a double to be read back as exactly the same value,
  // hence the long tail.
  EXPECT_EQ(lines[1], ".param L=0.00025000000000000001");
  EXPECT_EQ(lines[3], "Vbridge br 0 external");
  EXPECT_EQ(lines[lines.size() - 3], ".save none");
  // The fields are step, stop time, start time and largest step. dt stands in both the first and
  // the last, since the last is what limits ngspice's own steps.
  EXPECT_EQ(lines[lines.size() - 2],
            ".tran 9.9999999999999995e-07 0.29999999999999999 0 "
            "9.9999999999999995e-07");
  EXPECT_EQ(lines.back(), ".end");
  // ngspice's line numbers map back to the netlist's.
  EXPECT_EQ(source_of(deck, 1), "user.cir:1");
  EXPECT_EQ(source_of(deck, 2), "");
  EXPECT_EQ(source_of(deck, 4), "user.cir:2");
  EXPECT_EQ(source_of(deck, 8), "user.cir:6");
  EXPECT_EQ(source_of(deck, 9), "");
}

// A name without a '/' that a shipped netlist has is that netlist, even with a file of that
// name in the current folder; ./NAME is the file. The choice is said in words.
TEST(Netlist, ShippedNameOrFileIsAnExplicitChoice) {
  const std::string dir = testing_support::make_scratch_dir("netlist");
  // The current folder belongs to the whole process, so it is kept here and put back before the
  // scratch folder is removed.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // A folder, not a file, named like a shipped netlist: it is enough to bring out the note in the
  // choice below, and "./default" then fails as a directory.
  std::filesystem::create_directories("default");
  write("rectifier", kGood);
  write("mine.cir", kGood);
  // With an empty name the user named nothing that could be mistaken for ./default, so the choice
  // has no such note, though the folder is there.
  EXPECT_EQ(resolve_netlist("").choice, "the shipped netlist 'default'");
  EXPECT_EQ(resolve_netlist("default").choice,
            "the shipped netlist 'default' (not ./default in the current folder: write ./default "
            "for that)");
  EXPECT_EQ(resolve_netlist("rectifier").origin, "rectifier");
  // A shipped netlist has an entry in Deck::files too, so front() is valid for either kind.
  EXPECT_FALSE(resolve_netlist("rectifier").files.front().on_disk);
  EXPECT_EQ(resolve_netlist("./rectifier").choice, "the netlist file './rectifier'");
  EXPECT_TRUE(resolve_netlist("./rectifier").files.front().on_disk);
  EXPECT_EQ(resolve_netlist("mine.cir").choice, "the netlist file 'mine.cir'");
  std::string what;
  try {
    resolve_netlist("./default");
  } catch (const NetlistError& e) {
    what = e.what();
  }
  EXPECT_NE(what.find("netlist file './default' is a directory"), std::string::npos) << what;
  try {
    resolve_netlist("nonesuch");
  } catch (const NetlistError& e) {
    what = e.what();
  }
  // The list of shipped names is spelled out in order, so adding a shipped netlist changes this
  // text.
  EXPECT_NE(what.find("no netlist file 'nonesuch', nor a shipped netlist of that name (shipped: "
                      "default, rectifier)"),
            std::string::npos)
      << what;
  std::filesystem::current_path(here);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vsi::bench::ngspice
