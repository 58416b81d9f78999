// Reading and checking netlists, before ngspice sees them.
#include "bench/ngspice/netlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vsi::ngspice {
namespace {

const std::string kGood =
    "power stage\n"
    "Vbridge br 0 external\n"
    "Lf br vc {L}\n"
    "Cf vc 0 {C}\n"
    "Vio vc ld 0\n"
    "Rl ld 0 10\n";

std::string error_of(const std::string& text) {
  try {
    parse_netlist(text, "user.cir", "/work/circuits");
  } catch (const NetlistError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Netlist, ShippedNetlistsPassTheChecks) {
  for (const std::string& name : shipped_netlist_names()) {
    SCOPED_TRACE(name);
    const Deck deck = shipped_netlist(name);
    EXPECT_FALSE(deck.title.empty());
    EXPECT_EQ(deck.has_load_source, name == "default");
  }
  EXPECT_THROW(shipped_netlist("nonesuch"), NetlistError);
}

// Each fault gets one message that names the netlist and, where there is one, the line.
TEST(Netlist, FaultsAreNamedWithTheirLine) {
  struct Case {
    std::string text;
    std::string expected;
  };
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
      {kGood + ".control\nrun\n.endc\n",
       "user.cir:7: a netlist for the co-simulation has no "
       ".control section"},
      {kGood + ".subckt x a b\nR1 a b 1\n", "netlist user.cir: a .subckt has no .ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string what = error_of(c.text);
    EXPECT_NE(what.find(c.expected), std::string::npos) << what;
  }
}

TEST(Netlist, AcceptsOrdinarySpiceForms) {
  // Case does not matter, '+' continues a line, comments are skipped, names inside a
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
      "Rl ld 0 {1/max(1e-9, 0)}\n"
      ".end\n"
      "this line is not read\n",
      "ok.cir", "");
  EXPECT_TRUE(deck.has_load_source);
  EXPECT_EQ(deck.title, "Title");
  EXPECT_EQ(deck.lines.at(1), "VBRIDGE br 0 EXTERNAL");
  EXPECT_EQ(deck.lines.back(), "Rl ld 0 {1/max(1e-9, 0)}");
}

TEST(Netlist, IncludePathsAreTakenFromTheNetlistsFolder) {
  const Deck deck = parse_netlist(kGood +
                                      ".include models/diodes.lib\n"
                                      ".lib \"vendor.lib\" fast\n"
                                      ".include /abs/path.inc\n",
                                  "user.cir", "/work/circuits");
  const std::size_t n = deck.lines.size();
  EXPECT_EQ(deck.lines[n - 3], ".include \"/work/circuits/models/diodes.lib\"");
  EXPECT_EQ(deck.lines[n - 2], ".lib \"/work/circuits/vendor.lib\" fast");
  EXPECT_EQ(deck.lines[n - 1], ".include /abs/path.inc");
}

TEST(Netlist, DeckAddsParametersAndTheAnalysis) {
  Deck deck = parse_netlist(kGood, "user.cir", "");
  deck.params = {{"L", 250e-6}, {"C", 70e-6}};
  const std::vector<std::string> lines = deck_lines(deck, 1e-6, 0.3);
  ASSERT_EQ(lines.size(), 1 + 2 + deck.lines.size() + 3);
  EXPECT_EQ(lines[0], "power stage");
  EXPECT_EQ(lines[1], ".param L=0.00025000000000000001");
  EXPECT_EQ(lines[3], "Vbridge br 0 external");
  EXPECT_EQ(lines[lines.size() - 3], ".save none");
  EXPECT_EQ(lines[lines.size() - 2],
            ".tran 9.9999999999999995e-07 0.29999999999999999 0 "
            "9.9999999999999995e-07");
  EXPECT_EQ(lines.back(), ".end");
  // ngspice's line numbers map back to the netlist's.
  EXPECT_EQ(source_line(deck, 1), 1);
  EXPECT_EQ(source_line(deck, 2), 0);
  EXPECT_EQ(source_line(deck, 4), 2);
  EXPECT_EQ(source_line(deck, 8), 6);
  EXPECT_EQ(source_line(deck, 9), 0);
}

TEST(Netlist, FilesAreReadOrRefusedClearly) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vsi-netlist-test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "stage.cir").string();
  std::ofstream(path) << kGood << ".include sub/models.lib\n";
  const Deck deck = load_netlist_file(path);
  EXPECT_EQ(deck.origin, path);
  EXPECT_EQ(deck.lines.back(), ".include \"" + (dir / "sub/models.lib").string() + "\"");
  std::filesystem::remove_all(dir);

  try {
    load_netlist_file(path);
    ADD_FAILURE() << "no error";
  } catch (const NetlistError& e) {
    EXPECT_NE(std::string(e.what()).find("netlist file '" + path + "' does not exist"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace vsi::ngspice
