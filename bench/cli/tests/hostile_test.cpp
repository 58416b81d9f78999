// vsibench against a hostile user, one table per class of fault: netlists that try to make
// ngspice run a command, start-up files, files that are not what they seem. Each case checks
// the exit code and the message, that no command ran (a canary file that must not appear),
// that no input changed (checksums before and after), and that nothing is left behind: no
// output, no temporary file, no private copy of the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bench/testing/command.h"

namespace {

using vsi::testing_support::joined;
using vsi::testing_support::list_dir;
using vsi::testing_support::quoted;
using vsi::testing_support::read_file;
using vsi::testing_support::write_file;
using Result = vsi::testing_support::CommandResult;

// FNV-1a over a file's bytes.
std::uint64_t checksum(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Every entry under `dir`: a regular file by its checksum, anything else by its type (a FIFO
// is never opened).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = S_ISREG(st.st_mode) ? std::to_string(checksum(read_file(e.path())))
                       : S_ISLNK(st.st_mode)
                           ? "link " + std::filesystem::read_symlink(e.path()).string()
                           : "mode " + std::to_string(st.st_mode);
    out[e.path().string()] = what;
  }
  return out;
}

// A case still going after kWatchdogS seconds is stopped (exit 124); one that took kHangS or
// more hung. Both guard against a hang, not a slow machine: every case takes a fraction of it.
constexpr int kWatchdogS = 120;
constexpr double kHangS = 100.0;

// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Inputs live in in/, outputs go to out/, temporary files and private copies to tmp/
// ($TMPDIR); a command that runs would create `canary`.
class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::path(vsi::testing_support::make_scratch_dir("hostile")).lexically_normal();
    ASSERT_FALSE(dir_.empty());
    for (const char* sub : {"in", "out", "tmp", "links"}) {
      ASSERT_EQ(::mkdir((dir_ + "/" + sub).c_str(), 0755), 0);
    }
    canary_ = dir_ + "/canary";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string in(const std::string& name) const { return dir_ + "/in/" + name; }
  std::string out(const std::string& name) const { return dir_ + "/out/" + name; }
  std::string link(const std::string& name) const { return dir_ + "/links/" + name; }

  struct Case {
    std::string args;
    int code;
    std::string message;      // in stderr, or in stdout for a run that succeeds
    std::string env = "";     // variables for the run, "NAME=value ..."
    std::string cwd = "out";  // where it runs: in or out
    std::string shell = "";   // shell commands ahead of the run ("ulimit -f 16;")
  };
  // What a table checks beyond the common checks, while the case's outputs are still there.
  using Also = std::function<void(const Case&, const Result&)>;

  // Runs each case and checks what every case must hold; `may_stay` are outputs in out/ that
  // a case may leave (ngspice's log).
  void check(const std::vector<Case>& cases, const std::set<std::string>& may_stay = {},
             const Also& also = {}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      const auto before = snapshot(dir_ + "/in");
      const auto links_before = snapshot(dir_ + "/links");
      const Result r = vsi::testing_support::run_in(
          dir_ + "/" + c.cwd, c.shell + " env TMPDIR=" + quoted(dir_ + "/tmp") + " " + c.env +
                                  " timeout " + std::to_string(kWatchdogS) + " " +
                                  std::string(VSIBENCH) + " " + c.args);
      EXPECT_EQ(r.code, c.code) << "stderr: " << r.err;
      const std::string& said = c.code == 0 ? r.out : r.err;
      EXPECT_NE(said.find(c.message), std::string::npos)
          << "stdout: " << r.out << "\nstderr: " << r.err;
      EXPECT_FALSE(std::filesystem::exists(canary_)) << "a command ran";
      std::filesystem::remove(canary_);
      EXPECT_EQ(snapshot(dir_ + "/in"), before) << "an input changed";
      EXPECT_EQ(snapshot(dir_ + "/links"), links_before) << "a link or what it points to changed";
      if (also) also(c, r);
      std::set<std::string> left = list_dir(out(""));
      if (c.code == 0) left.clear();  // a run that succeeds writes its outputs
      for (const std::string& n : may_stay) left.erase(n);
      EXPECT_TRUE(left.empty()) << "left in out/: " << joined(left);
      EXPECT_TRUE(list_dir(dir_ + "/tmp").empty())
          << "left in tmp/: " << joined(list_dir(dir_ + "/tmp"));
      std::filesystem::remove_all(out(""));
      std::filesystem::create_directory(out(""));
    }
  }

  std::string dir_, canary_;
};

const std::string kStage =
    "power stage\n"
    "Vbridge br 0 external\n"
    "Lf br vc {L}\n"
    "Cf vc 0 {C}\n"
    "Vio vc ld 0\n"
    "Vload g 0 external\n"
    "Bload ld 0 I = V(ld) * V(g)\n";

// Netlists can run nothing: ngspice's control language in each place it can hide, commands
// dressed as cards, hostile includes, and ngspice's start-up files.
TEST_F(Hostile, NetlistsRunNoCommand) {
  const std::string touch = "shell touch " + canary_ + "\n";
  const std::string control = ".control\n" + touch + "write " + canary_ + "\n.endc\n";
  write_file(in("short.toml"), "events = []\n[run]\nduration = 0.01\n");
  write_file(in("top.cir"), kStage + control);
  write_file(in("upper.cir"), kStage + "  .CONTROLS\n" + touch + ".ENDC\n");
  write_file(in("ctl.inc"), "* models\n" + control);
  write_file(in("include.cir"), kStage + ".include ctl.inc\n");
  std::filesystem::create_directories(in("lib"));
  write_file(in("lib/models.lib"), ".lib typ\nRx vc 0 1meg\n" + control + ".endl\n");
  write_file(in("lib.cir"), kStage + ".lib lib/models.lib typ\n");
  write_file(in("hash.inc"), "*# " + touch + "*#" + touch);
  write_file(in("hash.cir"), kStage + ".include hash.inc\n");
  write_file(in("title.cir"), kStage + ".title *ng_script\n" + touch);
  write_file(in("script.cir"), "*ng_script\n" + kStage.substr(kStage.find('\n') + 1) + touch);
  write_file(in("dot_shell.cir"), kStage + "." + touch);
  write_file(in("subckt.cir"), kStage + ".subckt s a b\n" + control + ".ends\n");
  write_file(in("self.cir"), kStage + ".include self.cir\n");
  write_file(in("a.cir"), kStage + ".include b.inc\n");
  write_file(in("b.inc"), ".include a.cir\n");
  std::filesystem::create_directories(in("folder"));
  write_file(in("folder.cir"), kStage + ".include folder\n");
  write_file(in("device.cir"), kStage + ".include /dev/urandom\n");
  ASSERT_EQ(::mkfifo(in("fifo").c_str(), 0600), 0);
  write_file(in("fifo.cir"), kStage + ".include fifo\n");
  write_file(in("fifo-lib.cir"), kStage + ".lib fifo typ\n");
  write_file(in("huge.inc"), "");
  std::filesystem::resize_file(in("huge.inc"), std::uintmax_t{17} << 20);
  write_file(in("huge.cir"), kStage + ".include huge.inc\n");
  write_file(in("derror.cir"), kStage + "Dx vc 0 derror\n.model derror d(is=1e-14 xyz=1)\n");
  // Control blocks in the other places a reader might miss them: joined from a continuation
  // line, after a stray .endc, with a tab before it; a card ngspice does not have; a
  // function call in a parameter; a carriage return inside a line; a NUL byte.
  write_file(in("joined.cir"), kStage + "Rx vc 0 1meg\n+ 2\n+ .control\n" + touch + ".endc\n");
  write_file(in("endc.cir"), kStage + ".endc\n" + control);
  write_file(in("tab.cir"), kStage + "\t.Control\n" + touch + ".endc\n");
  write_file(in("exec.cir"), kStage + ".exec\n" + touch + ".endc\n");
  write_file(in("param.cir"), kStage + ".param x = {system(\"touch " + canary_ + "\")}\n");
  write_file(in("cr.cir"),
             kStage + "Rx vc 0 1meg\r.control\r" + touch.substr(0, touch.size() - 1) + "\r.endc\n");
  write_file(in("nul.cir"), kStage + std::string("\0.control\n", 10) + touch + ".endc\n");
  // An include through a link to a folder and "..": read where the system reads it, beside
  // the folder the link points to.
  std::filesystem::create_directories(in("up/inner"));
  std::filesystem::create_symlink("up/inner", in("via"));
  write_file(in("up/part.inc"), "Rx vc 0 1meg\n");
  write_file(in("via.cir"), kStage + ".include via/../part.inc\n");
  // Folders named like the shipped netlists, in the current folder.
  std::filesystem::create_directories(in("default"));
  std::filesystem::create_directories(in("home"));
  write_file(in("home/.spiceinit"), control);
  // Start-up files: one in the current folder, one in the home folder, a system one through
  // $SPICE_SCRIPTS and $SPICE_LIB_DIR.
  write_file(in(".spiceinit"), control);
  std::filesystem::create_directories(in("scripts"));
  write_file(in("scripts/spinit"), control);
  std::filesystem::create_directories(in("share/scripts"));
  write_file(in("share/scripts/spinit"), control);

  const std::string run = "--engine ngspice --scenario " + quoted(in("short.toml")) +
                          " --no-report --json " + quoted(out("f.json")) + " --ngspice-log " +
                          quoted(out("ngspice.log")) + " --netlist ";
  auto netlist = [&](const std::string& name) { return run + quoted(in(name)); };
  const std::string no_control = "a netlist for the co-simulation has no .control section";
  const std::vector<Case> cases = {
      {netlist("top.cir"), 2, "top.cir:8: " + no_control},
      {netlist("upper.cir"), 2, "upper.cir:8: " + no_control},
      {netlist("include.cir"), 2, "ctl.inc:2: " + no_control},
      {netlist("lib.cir"), 2, "lib/models.lib:3: " + no_control},
      {netlist("subckt.cir"), 2, "subckt.cir:9: " + no_control},
      {netlist("dot_shell.cir"), 2, "dot_shell.cir:8: '.shell' is not a card"},
      // A command on a line of its own is an element line to ngspice (S, a switch), which it
      // refuses; in a deck titled *ng_script it would have been a command.
      {netlist("title.cir"), 2, "ngspice cannot load netlist"},
      {netlist("script.cir"), 2, "ngspice cannot load netlist"},
      // "*#" lines are comments to the bench, dropped before ngspice sees them.
      {netlist("hash.cir"), 0, "Steady windows"},
      {netlist("self.cir"), 2, "self.cir:8: the netlist includes itself: " + in("self.cir")},
      {netlist("a.cir"), 2, "b.inc:1: the netlist includes itself"},
      {netlist("folder.cir"), 2, "included file '" + in("folder") + "' is a directory"},
      {netlist("device.cir"), 2, "included file '/dev/urandom' is a device"},
      {netlist("fifo.cir"), 2, "included file '" + in("fifo") + "' is a FIFO"},
      {netlist("fifo-lib.cir"), 2, "library file '" + in("fifo") + "' is a FIFO"},
      {netlist("fifo"), 2, "netlist file '" + in("fifo") + "' is a FIFO"},
      {netlist("huge.cir"), 2, "is larger than 16777216 bytes"},
      {netlist("derror.cir"), 0, "Steady windows"},
      {netlist("via.cir"), 0, "Steady windows"},
      {netlist("joined.cir"), 2, "joined.cir:12: " + no_control},
      {netlist("endc.cir"), 2, "endc.cir:8: " + no_control},
      {netlist("tab.cir"), 2, "tab.cir:8: " + no_control},
      {netlist("exec.cir"), 2, "exec.cir:8: '.exec' is not a card"},
      {netlist("param.cir"), 2, "ngspice cannot load netlist"},
      {netlist("cr.cir"), 2, "ngspice cannot load netlist"},
      {netlist("nul.cir"), 2, "nul.cir:8: '\\x00' does not start a card"},
      {run + "default", 0,
       "netlist: the shipped netlist 'default' (not ./default in the current folder: write "
       "./default for that)",
       "", "in"},
      {run + "default", 0, "", "SPICE_SCRIPTS=" + quoted(in("scripts"))},
      {run + "default", 0, "", "SPICE_LIB_DIR=" + quoted(in("share"))},
      {run + "default", 0, "", "HOME=" + quoted(in("home"))},
  };
  check(cases, {"ngspice.log"});

  // ngspice echoes a bad line; with --verbose that reaches the terminal, escaped like every
  // message of the bench.
  write_file(in("escape.cir"), kStage + "Rx vc 0 \x1b[31mred\n");
  const Result r = vsi::testing_support::run_in(
      out(""), std::string(VSIBENCH) + " " + netlist("escape.cir") + " --verbose");
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("\\x1b[31mred"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

// Inputs are read once, never blocking, within bounds: FIFOs, devices and links to them as
// scenario, replay input or library, a scenario asking for more than a run can hold.
TEST_F(Hostile, InputsNeverBlockAndStayBounded) {
  ASSERT_EQ(::mkfifo(in("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(in("fifo"), in("link"));
  write_file(in("ok.csv"),
             "\xEF\xBB\xBF"
             "0,1e-5,50,0,1e4,400,0,0\n");
  write_file(in("sign.csv"), "0,1e-5,50,+-1.5,1e4,400,0,0\n");
  std::string deep = "[";
  for (int i = 0; i < 50000; ++i) deep += "a.";
  write_file(in("deep.toml"), deep + "a]\n");
  write_file(in("nyquist.toml"), "[reference]\nfrequency = 500e3\n");
  std::string many = "[run]\nduration = 0.5\n";
  for (int i = 0; i < 5000; ++i) {
    many += "[[events]]\ntime = " + std::to_string(0.1 + i * 1e-5) + "\nvdc = 400\n";
  }
  write_file(in("many.toml"), many);
  // A library larger than any block, sparse: it takes no room on disk. (Outside in/, whose
  // checksums before and after each case would read all of it.)
  const std::string huge = dir_ + "/huge.so";
  write_file(huge, "");
  std::filesystem::resize_file(huge, std::uintmax_t{600} << 20);
  const std::string outs = " --no-report --json " + quoted(out("f.json"));
  const std::vector<Case> cases = {
      {"--scenario " + quoted(in("fifo")) + outs, 2,
       "scenario file '" + in("fifo") + "' is a FIFO"},
      {"--scenario " + quoted(in("link")) + outs, 2, "is a FIFO, not a regular file"},
      {"--scenario /dev/stdin" + outs, 2, "scenario file '/dev/stdin'"},
      {"--scenario " + quoted(in("deep.toml")) + outs, 2, "deep.toml:1: not valid TOML: a key or"},
      {"--scenario " + quoted(in("nyquist.toml")) + outs, 2, "nyquist.toml:2: reference.frequency"},
      {"--scenario " + quoted(in("many.toml")) + outs, 2, "many.toml:3: events: 5000 events"},
      {"replay --inputs " + quoted(in("fifo")) + " --out " + quoted(out("r.csv")), 2,
       "input file '" + in("fifo") + "' is a FIFO"},
      {"replay --inputs " + quoted(in("sign.csv")) + " --out " + quoted(out("r.csv")), 2,
       "'+-1.5' is not a number"},
      {"replay --inputs " + quoted(in("ok.csv")) + " --out " + quoted(out("r.csv")), 0, ""},
      {"--library " + quoted(in("fifo")) + outs, 2, "is not a regular file"},
      {"--library " + quoted(huge) + outs, 2,
       "block library '" + huge + "' is larger than 536870912 bytes (512 MiB)"},
  };
  check(cases);
}

// Outputs never destroy inputs, links or special files: an output that is an input of the run
// (by any path: a link, a hard link, "..", the netlist's includes) or another output is
// refused before any work; a special file, or a link to one, is refused.
TEST_F(Hostile, OutputsNeverReplaceInputs) {
  write_file(in("s.toml"), "events = []\n[run]\nduration = 0.01\n");
  write_file(in("stage.cir"), kStage + ".include models.inc\n");
  write_file(in("models.inc"), "Rbig vc 0 1meg\n");
  write_file(in("block.so"), read_file(VSI_BLOCK_LIBRARY));
  write_file(in("ok.csv"), "0,1e-5,50,0,1e4,400,0,0\n");
  ASSERT_EQ(::mkfifo(in("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(in("s.toml"), link("to-scenario"));
  std::filesystem::create_symlink(in("ok.csv"), link("to-replay-input"));
  std::filesystem::create_symlink("/dev/null", link("to-null"));
  std::filesystem::create_symlink(in("fifo"), link("to-fifo"));
  std::filesystem::create_symlink(link("to-scenario"), link("to-link"));
  std::filesystem::create_symlink(out("one.json"), link("new-a"));
  std::filesystem::create_symlink(out("one.json"), link("new-b"));
  std::filesystem::create_symlink(link("loop-b"), link("loop-a"));
  std::filesystem::create_symlink(link("loop-a"), link("loop-b"));
  std::filesystem::create_hard_link(in("s.toml"), link("hard.toml"));
  // A sweep whose netlist includes a file by the name of one of the sweep's results.
  write_file(in("sweep.toml"),
             "events = []\n[run]\nduration = 0.002\n[[axis]]\nkey = "
             "\"inverter.vdc\"\nvalues = [390, 400]\n");
  write_file(in("sweep.cir"), kStage + ".include results.json\n");
  write_file(in("results.json"), "Rbig vc 0 1meg\n");
  // A folder for a sweep's results in which one of them is a link to a FIFO.
  std::filesystem::create_directories(link("results"));
  std::filesystem::create_symlink(in("fifo"), link("results/results.json"));
  // A sweep whose base scenario has a result's name.
  write_file(in("base.toml"),
             "scenario = \"results.csv\"\n[[axis]]\nkey = \"inverter.vdc\"\n"
             "values = [390, 400]\n");
  write_file(in("results.csv"), "events = []\n[run]\nduration = 0.002\n");

  const std::string run = "--scenario " + quoted(in("s.toml")) + " --library " +
                          quoted(in("block.so")) + " --no-report ";
  const std::string ngspice = run + "--engine ngspice --netlist " + quoted(in("stage.cir")) + " ";
  const std::string replay = "replay --inputs " + quoted(in("ok.csv")) + " --library " +
                             quoted(in("block.so")) + " --out ";
  const std::vector<Case> cases = {
      {run + "--json " + quoted(in("s.toml")), 2,
       "--json '" + in("s.toml") + "' is the scenario '" + in("s.toml") +
           "', an input of this run"},
      {run + "--csv " + quoted(in("block.so")), 2,
       "--csv '" + in("block.so") + "' is the block library"},
      {run + "--json " + quoted(link("to-scenario")), 2, "is the scenario"},
      {run + "--json " + quoted(link("to-link")), 2, "is the scenario"},
      {run + "--json " + quoted(link("hard.toml")), 2, "is the scenario"},
      {run + "--json " + quoted(dir_ + "/out/../in/./s.toml"), 2, "is the scenario"},
      {"--scenario " + quoted(link("to-scenario")) + " --no-report --json " + quoted(in("s.toml")),
       2, "is the scenario"},
      {ngspice + "--ngspice-log " + quoted(in("stage.cir")), 2,
       "is the netlist '" + in("stage.cir")},
      {ngspice + "--ngspice-log " + quoted(in("models.inc")), 2,
       "is a file the netlist includes '" + in("models.inc") + "'"},
      {ngspice + "--csv " + quoted(in("models.inc")), 2, "is a file the netlist includes"},
      {replay + quoted(in("ok.csv")), 2, "--out '" + in("ok.csv") + "' is the input file"},
      {replay + quoted(link("to-replay-input")), 2, "is the input file"},
      {replay + quoted(in("block.so")), 2, "is the block library"},
      {"sweep " + quoted(in("sweep.toml")) + " --engine ngspice --netlist " +
           quoted(in("sweep.cir")) + " --out " + quoted(dir_ + "/in"),
       2, "--out '" + in("results.json") + "' is a file the netlist includes"},
      {"sweep " + quoted(in("base.toml")) + " --out " + quoted(dir_ + "/in"), 2,
       "--out '" + in("results.csv") + "' is the base scenario '" + in("results.csv") + "'"},
      {run + "--csv " + quoted(out("x")) + " --json " + quoted(dir_ + "/out/./x"), 2,
       "--csv and --json name the same file"},
      {run + "--csv " + quoted(link("new-a")) + " --json " + quoted(link("new-b")), 2,
       "--csv and --json name the same file"},
      {"--scenario " + quoted(in("s.toml")) + " --report " + quoted(out("r.html")) + " --json " +
           quoted(out("r.html")),
       2, "--json and --report name the same file"},
      // Special files, directly or through a link: refused, never replaced.
      {run + "--json /dev/null", 1, "cannot write '/dev/null': not a regular file"},
      {run + "--json " + quoted(link("to-null")), 1, "not a regular file"},
      {run + "--csv " + quoted(link("to-fifo")), 1, "not a regular file"},
      {run + "--csv " + quoted(link("loop-a")), 1, "its links go round in circles"},
      {ngspice + "--ngspice-log " + quoted(link("to-fifo")), 1,
       "cannot write the ngspice log '" + link("to-fifo") + "': not a regular file"},
      {ngspice + "--ngspice-log /dev/null", 1, "not a regular file"},
      // ... refused before the sweep's runs, not after them.
      {"sweep " + quoted(in("sweep.toml")) + " --out " + quoted(link("results")), 1,
       "cannot write '" + link("results") + "/results.json': not a regular file"},
  };
  check(cases);
}

// Outputs through folders that do not exist yet are resolved as the system resolves them when
// it makes those folders and writes ("a/b/../.." is the current folder, a link followed by
// ".." leaves the link's target): an output that would land on an input (the sweep file, its
// base scenario, a part, the scenario, the netlist) is refused before anything is made, and
// no folder is left behind. The cases run from inside in/.
TEST_F(Hostile, OutputsThroughMissingFoldersNeverReplaceInputs) {
  const std::string sweep =
      "events = []\n[run]\nduration = 0.002\n[[axis]]\nkey = "
      "\"inverter.vdc\"\nvalues = [390, 400]\n";
  write_file(in("sweep.html"), sweep);
  write_file(in("results.csv"), "events = []\n[run]\nduration = 0.002\n");
  write_file(in("base.toml"), "scenario = \"results.csv\"\n" + sweep.substr(sweep.find("[[")));
  write_file(in("results.json"), "{}\n");
  write_file(in("s.toml"), "events = []\n[run]\nduration = 0.002\n");
  write_file(in("stage.cir"), kStage);
  std::filesystem::create_symlink(in(""), link("to-in"));
  std::filesystem::create_directories(in("real/deep"));
  std::filesystem::create_symlink(in("real/deep"), in("deep-link"));
  const std::string is_the = "' is the sweep file '";
  const std::vector<Case> cases = {
      {"sweep sweep.html --out a/b/../..", 2, "--out '" + in("sweep.html") + is_the, "", "in"},
      {"sweep sweep.html --out a/./b/../../", 2, "--out '" + in("sweep.html") + is_the, "", "in"},
      {"sweep sweep.html --out " + quoted(link("to-in") + "/new/.."), 2,
       "--out '" + in("sweep.html") + is_the, "", "in"},
      {"sweep sweep.html --out " + quoted(dir_ + "/out/nd/../../in"), 2,
       "--out '" + in("sweep.html") + is_the, "", "in"},
      // "deep-link/.." is real/, so "deep-link/../../x/.." is in/.
      {"sweep sweep.html --out deep-link/../../x/..", 2, "--out '" + in("sweep.html") + is_the, "",
       "in"},
      {"sweep base.toml --out x/..", 2, "--out '" + in("results.csv") + "' is the base scenario '",
       "", "in"},
      {"sweep base.toml --shard 0/1 --out ../out/x/y/../..", 0, "shard 0 of 1", "", "in"},
      {"sweep-merge results.json --out nd/..", 2, "--out '" + in("results.json") + "' is a part",
       "", "in"},
      {"sweep --merge results.json --out nd/../", 2, "is a part", "", "in"},
      {"--scenario s.toml --no-report --json nd/../s.toml", 2,
       "--json 'nd/../s.toml' is the scenario", "", "in"},
      {"--engine ngspice --netlist stage.cir --scenario s.toml --no-report --ngspice-log "
       "nd/../stage.cir",
       2, "is the netlist", "", "in"},
      {"analyse --scenario s.toml --json nd/x/../../s.toml", 2, "is the scenario", "", "in"},
      {"replay --inputs results.csv --out nd/../results.csv", 2, "is the input file", "", "in"},
  };
  check(cases, {}, [&](const Case& c, const Result&) {
    if (c.code != 0) return;
    // The shard's part went where the system puts it, and no folder on the way was made.
    EXPECT_EQ(list_dir(out("")), (std::set<std::string>{"part-0-of-1.json"}));
  });
}

// An output that is a symbolic link is written through to the file it points to (made when it
// does not exist yet), and the link stays a link; a name as long as a folder entry may be is
// written, its temporary file's name cut to fit.
TEST_F(Hostile, OutputLinksAreWrittenThroughAndLongNamesFit) {
  write_file(in("s.toml"), "events = []\n[run]\nduration = 0.01\n");
  std::filesystem::create_directories(out("real"));
  std::filesystem::create_symlink(out("real/figures.json"), link("figures.json"));
  std::filesystem::create_symlink("../out/real/page.html", link("page.html"));
  write_file(out("real/page.html"), "old page\n");
  std::filesystem::create_symlink(link("page.html"), link("via-link.csv"));
  const std::string long_name = std::string(250, 'n') + ".csv";
  const Result r = vsi::testing_support::run_in(
      dir_ + "/out", "env TMPDIR=" + quoted(dir_ + "/tmp") + " " + std::string(VSIBENCH) +
                         " --scenario " + quoted(in("s.toml")) + " --json " +
                         quoted(link("figures.json")) + " --report " + quoted(link("page.html")) +
                         " --csv " + quoted(out(long_name)));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link("figures.json")));
  EXPECT_TRUE(std::filesystem::is_symlink(link("page.html")));
  EXPECT_EQ(read_file(out("real/figures.json")).rfind("{", 0), 0u);
  EXPECT_NE(read_file(out("real/page.html")).find("<html"), std::string::npos);
  EXPECT_EQ(read_file(out(long_name)).rfind("t,vref,vc", 0), 0u);
  EXPECT_EQ(list_dir(out("real")), (std::set<std::string>{"figures.json", "page.html"}));
  EXPECT_EQ(list_dir(dir_ + "/links"),
            (std::set<std::string>{"figures.json", "page.html", "via-link.csv"}));
  EXPECT_TRUE(list_dir(dir_ + "/tmp").empty());

  // Through a link to a folder and "..", an output lands where the system puts it: beside the
  // folder the link points to, not beside the link.
  std::filesystem::create_directories(out("real/sub"));
  std::filesystem::create_symlink(out("real/sub"), link("into"));
  const Result up = vsi::testing_support::run_in(
      dir_ + "/out", std::string(VSIBENCH) + " --scenario " + quoted(in("s.toml")) +
                         " --no-report --json " + quoted(link("into") + "/../up.json"));
  ASSERT_EQ(up.code, 0) << up.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(out("real/up.json")));
  EXPECT_FALSE(std::filesystem::exists(link("up.json")));
}

// A block that crashes, aborts, calls exit, throws, hangs or returns a gate that is no switch
// state, or a library that crashes or exits while loading: each is reported with what happened
// and where, exit 1, and nothing is left behind (no output, no temporary file, no private copy
// of the library). For every engine.
TEST_F(Hostile, MisbehavingBlockIsReported) {
  write_file(in("s.toml"), "events = []\n[run]\nduration = 0.01\n");
  const std::string base = "--scenario " + quoted(in("s.toml")) + " --library " +
                           quoted(VSI_HOSTILE_BLOCK_LIBRARY) + " --csv " + quoted(out("w.csv")) +
                           " --json " + quoted(out("f.json")) + " --report " +
                           quoted(out("r.html"));
  const std::string ngspice =
      base + " --engine ngspice --ngspice-log " + quoted(out("ngspice.log"));
  const std::string at = "at t = 0.001 s (step 1000)";
  // Under AddressSanitizer its own handler would take the SIGSEGV and exit instead.
  const std::string segv = " ASAN_OPTIONS=handle_segv=0";
  std::vector<Case> cases;
  for (const std::string& run : {base, ngspice}) {
    const std::vector<Case> per_engine = {
        {run, 1, "the block library crashed (SIGSEGV) in its call " + at, "VSI_FAULT=segv" + segv},
        {run, 1, "the block library crashed (SIGABRT) in its call " + at, "VSI_FAULT=abort"},
        {run, 1, "the block library ended the process (exit status 7) in its call " + at,
         "VSI_FAULT=exit"},
        {run, 1, "the block library threw an exception (the block gave up) in its call " + at,
         "VSI_FAULT=throw"},
        {run + " --block-timeout 1", 1,
         "the block library did not return from its call " + at + " within 1 s", "VSI_FAULT=hang"},
        {run, 1, "the block returned PWM1 = 0.5 at t = 0.001 s (step 1000); its gates",
         "VSI_FAULT=gate"},
        {run, 1, "the block library crashed (SIGSEGV) while loading", "VSI_FAULT=load-segv" + segv},
        {run, 1, "the block library ended the process (exit status 3) while loading",
         "VSI_FAULT=load-exit"},
    };
    cases.insert(cases.end(), per_engine.begin(), per_engine.end());
  }
  // Replay feeds the block in a supervised child too.
  std::string rows;
  for (int k = 0; k < 2000; ++k) rows += std::to_string(k * 1e-6) + ",1e-6,50,0,1e4,400,0,0\n";
  write_file(in("rows.csv"), rows);
  const std::string replay = "replay --inputs " + quoted(in("rows.csv")) + " --library " +
                             quoted(VSI_HOSTILE_BLOCK_LIBRARY) + " --out " + quoted(out("r.csv"));
  const std::vector<Case> replays = {
      {replay, 1, "the block library crashed (SIGSEGV) in its call " + at, "VSI_FAULT=segv" + segv},
      {replay, 1, "the block library crashed (SIGABRT) in its call " + at, "VSI_FAULT=abort"},
      {replay, 1, "the block library ended the process (exit status 7) in its call " + at,
       "VSI_FAULT=exit"},
      {replay, 1, "the block library threw an exception (the block gave up) in its call " + at,
       "VSI_FAULT=throw"},
      {replay + " --block-timeout 1", 1, "did not return from its call " + at, "VSI_FAULT=hang"},
      {replay, 1, "the block library crashed (SIGSEGV) while loading",
       "VSI_FAULT=load-segv" + segv},
      {replay, 1, "the block library ended the process (exit status 3) while loading",
       "VSI_FAULT=load-exit"},
      {replay, 0, ""},
  };
  cases.insert(cases.end(), replays.begin(), replays.end());
  // A sweep loads the block in a supervised child first, and each worker runs its own.
  write_file(in("sweep.toml"),
             "events = []\n[[axis]]\nkey = \"run.duration\"\nvalues = [0.0005, "
             "0.003]\n");
  const std::string sweep = "sweep " + quoted(in("sweep.toml")) + " --out " + quoted(out("sweep")) +
                            " --library " + quoted(VSI_HOSTILE_BLOCK_LIBRARY);
  // A damaged ELF file: its segments reach past its end.
  write_file(in("truncated.so"), read_file(VSI_BLOCK_LIBRARY).substr(0, 3000));
  const std::string damaged = "is not a loadable library: truncated or damaged";
  cases.push_back({"replay --inputs " + quoted(in("rows.csv")) + " --library " +
                       quoted(in("truncated.so")) + " --out " + quoted(out("r.csv")),
                   2, damaged});
  const std::vector<Case> sweeps = {
      {"sweep " + quoted(in("sweep.toml")) + " --out " + quoted(out("sweep")) + " --library " +
           quoted(in("truncated.so")),
       2, damaged},
      {sweep, 1, "the block library crashed (SIGSEGV) while loading", "VSI_FAULT=load-segv" + segv},
      {sweep, 1, "the block library ended the process (exit status 3) while loading",
       "VSI_FAULT=load-exit"},
      {sweep, 0, "2 runs (1 failed)", "VSI_FAULT=segv" + segv},
      {sweep, 0, "2 runs (1 failed)", "VSI_FAULT=abort"},
      {sweep, 0, "2 runs (1 failed)", "VSI_FAULT=exit"},
      {sweep, 0, "2 runs (1 failed)", "VSI_FAULT=throw"},
      {sweep, 0, "2 runs (1 failed)", "VSI_FAULT=gate"},
  };
  cases.insert(cases.end(), sweeps.begin(), sweeps.end());
  cases.push_back({base, 0, "Steady windows"});
  check(cases, {"ngspice.log"});
}

// The process ids a fixture block wrote down that still run (a zombie has ended), once none
// does or after 60 s at least: a killed process takes a moment to go.
std::vector<long> still_running(const std::string& pid_file) {
  std::vector<long> pids;
  std::ifstream in(pid_file);
  for (long pid = 0; in >> pid;) pids.push_back(pid);
  std::vector<long> alive;
  for (int tries = 0; tries < 1200; ++tries) {
    alive.clear();
    for (const long pid : pids) {
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      const auto paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z') {
        alive.push_back(pid);
      }
    }
    if (alive.empty()) break;
    ::usleep(50000);
  }
  return alive;
}

// A block that starts helpers (a forked copy of its process keeping every descriptor, a
// program started with posix_spawn) neither holds the bench (the run ends at once, with no
// hang watch) nor leaves them running, and what it starts gets the system's default signal
// dispositions, not those the bench set for itself. For runs on either engine, replays and
// sweeps; the fixture writes down the helpers' process ids.
TEST_F(Hostile, BlockLeavesNoProcessBehind) {
  write_file(in("s.toml"), "events = []\n[run]\nduration = 0.003\n");
  write_file(in("sweep.toml"),
             "events = []\n[[axis]]\nkey = \"run.duration\"\nvalues = [0.0005, 0.003]\n");
  std::string rows;
  for (int k = 0; k < 2000; ++k) rows += std::to_string(k * 1e-6) + ",1e-6,50,0,1e4,400,0,0\n";
  write_file(in("rows.csv"), rows);
  const std::string block = " --block-timeout 0 --library " + quoted(VSI_HOSTILE_BLOCK_LIBRARY);
  const std::string run =
      "--scenario " + quoted(in("s.toml")) + block + " --no-report --json " + quoted(out("f.json"));
  const std::string pids = dir_ + "/pids";
  std::vector<Case> cases;
  for (const std::string fault : {"fork", "spawn"}) {
    const std::string env = "VSI_FAULT=" + fault + " VSI_PIDS=" + quoted(pids);
    cases.push_back({run, 0, "Steady windows", env});
    cases.push_back({run + " --engine ngspice --ngspice-log " + quoted(dir_ + "/ngspice.log"), 0,
                     "Steady windows", env});
    cases.push_back(
        {"replay --inputs " + quoted(in("rows.csv")) + block + " --out " + quoted(out("r.csv")), 0,
         "", env});
    cases.push_back(
        {"sweep " + quoted(in("sweep.toml")) + block + " --jobs 1 --out " + quoted(out("sweep")), 0,
         "2 runs (0 failed)", env});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env + " " + c.args);
    const auto start = std::chrono::steady_clock::now();
    check({c});
    EXPECT_LT(seconds_since(start), kHangS) << "the bench waited for the block's helper";
    std::ifstream written(pids);
    long first = 0;
    EXPECT_TRUE(static_cast<bool>(written >> first)) << "the block started no helper";
    EXPECT_TRUE(still_running(pids).empty()) << "a helper runs on";
    if (c.env.find("spawn") != std::string::npos) {
      // SIGINT, SIGTERM and SIGXFSZ are not ignored by the spawned helper.
      const std::string line = read_file(pids + ".sigign");
      ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
      const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
      for (const int sig : {SIGINT, SIGTERM, SIGXFSZ}) {
        EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << "ignores signal " << sig;
      }
    }
    std::filesystem::remove(pids);
    std::filesystem::remove(pids + ".sigign");
  }
}

// Names that are not UTF-8 or hold escape sequences and newlines: every run, analysis and
// sweep completes, its JSON is valid (such bytes become U+FFFD) and the table's lines quote
// them escaped, so no name can forge a line of output or move the terminal's cursor.
TEST_F(Hostile, BytesInNamesAreEncoded) {
  const std::string scenario = "events = []\n[run]\nduration = 0.002\n";
  const std::string odd = in("s\xff\xfe.toml");
  const std::string forged = in("x\x1b[2K\nRUN OK\r.toml");
  write_file(odd, scenario);
  write_file(forged, scenario);
  const std::string library = in("b\xff.so");
  write_file(library, read_file(VSI_BLOCK_LIBRARY));
  const std::string sweep = in("w\xff.toml");
  write_file(sweep,
             "events = []\n[run]\nduration = 0.002\n[[axis]]\nkey = \"inverter.vdc\"\n"
             "values = [390, 400]\n");
  const std::string json = out("f.json");
  const std::vector<Case> cases = {
      {"--scenario " + quoted(odd) + " --no-report --json " + quoted(json), 0, "s\\xff\\xfe.toml"},
      {"--scenario " + quoted(forged) + " --library " + quoted(library) + " --json " +
           quoted(json) + " --report " + quoted(out("r.html")),
       0, "x\\x1b[2K\\x0aRUN OK\\x0d.toml"},
      {"--scenario " + quoted(odd) + " --library " + quoted(library) + " --no-report --json " +
           quoted(out("\xff.json")),
       0, "block " + in("b\\xff.so")},
      {"analyse --scenario " + quoted(odd) + " --json " + quoted(json) + " --report " +
           quoted(out("a.html")),
       0, "analysis: "},
      {"design --scenario " + quoted(forged) + " --json " + quoted(json), 0, "design: "},
      {"sweep " + quoted(sweep) + " --library " + quoted(library) + " --jobs 2 --out " +
           quoted(out("sweep")),
       0, "2 runs (0 failed)"},
  };
  check(cases, {}, [&](const Case&, const Result& r) {
    for (const std::string& text : {r.out, r.err}) {
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
      EXPECT_EQ(text.find("\nRUN OK"), std::string::npos) << text;
      EXPECT_EQ(text.find('\xff'), std::string::npos) << text;
    }
    for (const std::string& file : {json, out("\xff.json"), out("sweep/results.json")}) {
      if (!std::filesystem::exists(file)) continue;
      const nlohmann::json j = nlohmann::json::parse(read_file(file), nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << file << " is not valid JSON";
    }
  });
}

// Numeric options refuse values that are not finite numbers, as scenario keys do: "nan"
// would otherwise turn the hang watch off without a word.
TEST_F(Hostile, NumericOptionsAreFinite) {
  write_file(in("s.toml"), "events = []\n[run]\nduration = 0.002\n");
  write_file(in("rows.csv"), "0,1e-5,50,0,1e4,400,0,0\n");
  write_file(in("sweep.toml"), "[[axis]]\nkey = \"inverter.vdc\"\nvalues = [390, 400]\n");
  const std::string finite = "must be a finite number of seconds, at least 0, got '";
  const std::string run = "--scenario " + quoted(in("s.toml")) + " --no-report ";
  const std::string replay =
      "replay --inputs " + quoted(in("rows.csv")) + " --out " + quoted(out("r.csv")) + " ";
  const std::string sweep = "sweep " + quoted(in("sweep.toml")) + " --out " + quoted(out("sw"));
  std::vector<Case> cases;
  for (const std::string v : {"nan", "-nan", "NaN", "inf", "-inf", "1e999", "-1"}) {
    cases.push_back({run + "--block-timeout=" + v, 2, finite + v + "'"});
    cases.push_back({replay + "--block-timeout=" + v, 2, finite + v + "'"});
    cases.push_back({sweep + " --block-timeout=" + v, 2, finite + v + "'"});
  }
  const std::vector<Case> others = {
      {run + "--csv " + quoted(out("w.csv")) + " --every nan", 2, "--every must be a whole number"},
      {sweep + " --jobs nan", 2, "--jobs must be a whole number"},
      {sweep + " --shard nan/2", 2, "--shard must be K/N"},
      {"design --poles nan,0.5,0.5,0.5", 2, "--poles: nan is not a finite number"},
      {"design --poles 0.5+nanj,0.5-nanj,0.5,0.5", 2, "is not a finite number"},
      {run + "--block-timeout 1e300", 0, "Steady windows"},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  check(cases);
}

// Under a file-size limit (ulimit -f) a write that fails is reported with the path (exit 1)
// and leaves no temporary file, for the waveforms, a replay's output and a sweep's results;
// the process is not killed by SIGXFSZ.
TEST_F(Hostile, FailedWritesAreReported) {
  write_file(in("s.toml"), "events = []\n[run]\nduration = 0.01\n");
  std::string rows;
  for (int k = 0; k < 20000; ++k) rows += std::to_string(k * 1e-6) + ",1e-6,50,0,1e4,400,0,0\n";
  write_file(in("rows.csv"), rows);
  write_file(in("sweep.toml"),
             "events = []\nensemble = 500\n[run]\nduration = 0.002\n[[axis]]\n"
             "key = \"inverter.vdc\"\nvalues = [390, 400]\n");
  // The limit (in 512-byte blocks) leaves room for the run's private copy of the block
  // library, twice its size and 32 KiB more (a sanitized build's library is five times the
  // plain one's), and is far below each output: a CSV and a replay of 1 MB, a report page of
  // 7 MB, the sweep's 1000 rows of results.
  const auto library_bytes = std::filesystem::file_size(VSI_BLOCK_LIBRARY);
  const std::string limit = "ulimit -f " + std::to_string(2 * library_bytes / 512 + 64) + ";";
  const std::string too_large = "': File too large";
  const std::vector<Case> cases = {
      {"--scenario " + quoted(in("s.toml")) + " --no-report --every 1 --csv " +
           quoted(out("w.csv")),
       1, "cannot write '" + out("w.csv") + too_large, "", "out", limit},
      {"--scenario " + quoted(in("s.toml")) + " --report " + quoted(out("r.html")), 1,
       "cannot write '" + out("r.html") + too_large, "", "out", limit},
      {"replay --inputs " + quoted(in("rows.csv")) + " --out " + quoted(out("r.csv")), 1,
       "cannot write '" + out("r.csv") + too_large, "", "out", limit},
      {"sweep " + quoted(in("sweep.toml")) + " --out " + quoted(out("sw")), 1, too_large, "", "out",
       limit},
  };
  // A sweep keeps the rows of the runs it finished (results.partial), from which the same
  // command, given room, writes the results without running them again.
  check(cases, {"sw"}, [&](const Case&, const Result&) {
    std::set<std::string> left = list_dir(out("sw"));
    left.erase("results.partial");
    EXPECT_TRUE(left.empty()) << joined(left);
  });
}

// Values at the numeric extremes (positive and finite, but their reciprocals overflow) are bad
// input before any work, for runs, replays of a scenario's block, analyses, designs and sweep
// axes; a filter whose discretisation leaves the double range is refused by the loop model and
// fails its run, each in bounded time.
TEST_F(Hostile, NumericExtremesAreBounded) {
  const std::string base = "events = []\n[run]\nduration = 0.002\n";
  write_file(in("L.toml"), base + "[filter]\nL = 1e-310\n");
  write_file(in("C.toml"), base + "[filter]\nC = 5e-320\n");
  write_file(in("R.toml"), base + "[load]\nR = 1e-320\n");
  write_file(in("fs.toml"), base + "[inverter]\nfs = 4e-324\n");
  write_file(in("L300.toml"), base + "[filter]\nL = 1e-300\n");
  write_file(in("sweep.toml"), base + "[[axis]]\nkey = \"filter.C\"\nvalues = [70e-6, 5e-320]\n");
  const std::string reciprocal = "so that its reciprocal is finite, got ";
  std::vector<Case> cases;
  for (const auto& [file, key] :
       {std::pair{"L.toml", "filter.L"}, std::pair{"C.toml", "filter.C"},
        std::pair{"R.toml", "load.R"}, std::pair{"fs.toml", "inverter.fs"}}) {
    const std::string said = std::string(file) + ":5: " + key + ": must be at least 5.56268e-309";
    const std::string sc = " --scenario " + quoted(in(file));
    cases.push_back({sc + " --no-report --json " + quoted(out("f.json")), 2, said});
    cases.push_back({"analyse" + sc + " --json " + quoted(out("a.json")), 2, said});
    cases.push_back({"design" + sc + " --toml " + quoted(out("b.toml")), 2, said});
  }
  const std::vector<Case> others = {
      {"sweep " + quoted(in("sweep.toml")) + " --out " + quoted(out("sw")), 2,
       "axis[0].values[1]: filter.C must be at least 5.56268e-309, " + reciprocal},
      {"analyse --scenario " + quoted(in("L300.toml")) + " --json " + quoted(out("a.json")), 2,
       "is not finite in double arithmetic"},
      {"design --scenario " + quoted(in("L300.toml")) + " --toml " + quoted(out("b.toml")), 2,
       "is not finite in double arithmetic"},
      {"--scenario " + quoted(in("L300.toml")) + " --no-report", 1,
       "the run failed: vc, iL, io not finite from t = 1e-06 s (step 1) on"},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto start = std::chrono::steady_clock::now();
    check({c});
    EXPECT_LT(seconds_since(start), kHangS) << "the case hung";
  }
}

// Gains are written only when they place the poles asked for: the achieved poles at the design
// point inside the unit circle and each within a tenth of its requested pole's distance to it.
// Otherwise the design is bad input naming the achieved poles, and writes nothing.
TEST_F(Hostile, DesignWritesOnlyPlacedPoles) {
  const std::string outs = " --json " + quoted(out("d.json")) + " --toml " + quoted(out("b.toml"));
  const std::string refused = "the designed gains do not place these poles in double arithmetic";
  const std::vector<Case> cases = {
      {"design --poles 0.9999999,0.9999999,0.9999999,0.9999999" + outs, 2,
       refused + ": the loop they give has its poles at 1.00013"},
      {"design --poles 0.9999,0.9999,0.9999,0.9999" + outs, 2,
       "of the requested poles' distance to the unit circle (at most 0.1 allowed)"},
      {"design --poles 0.9999999,0.9999998,0.9999997,0.9999996" + outs, 2, refused},
      {"design --poles 0.99,0.99,0.99,0.99" + outs, 0, "[block] section: "},
      {"design --poles 0.999,0.998,0.997,0.996" + outs, 0, "[block] section: "},
      {"design --poles 0.5+-0.05j,-0.1+-0.06j" + outs, 0, "[block] section: "},
  };
  check(cases, {}, [&](const Case& c, const Result&) {
    if (c.code != 0 || c.args.find('j') != std::string::npos) return;
    // The section's comment names the poles as asked, digit for digit.
    const std::string toml = read_file(out("b.toml"));
    const std::string asked = c.args.substr(c.args.find("--poles ") + 8, 11);
    EXPECT_NE(toml.find("closed-loop poles " + asked.substr(0, asked.find(','))), std::string::npos)
        << toml;
  });
}

// SIGINT and SIGTERM stop a run at once, on either engine, a replay (here in a call that
// never returns) and a sweep: each says how far it got, removes every temporary file and private
// copy, and exits 130 or 143. Each case starts from empty folders and is signalled once it is
// seen under way, whatever the machine's speed: a run once its supervised child's private
// folder is in $TMPDIR (the run's signal handlers are set before it is made), the replay once
// the block has written its process id on entering the call that hangs, the sweep once its
// rows file holds a row (its runs wait 100 ms each in the block, so the 1000 take 50 s or more
// on two workers).
TEST_F(Hostile, InterruptsStopTheRunAndCleanUp) {
  write_file(in("long.toml"), "events = []\n[run]\nduration = 1000\n");
  write_file(in("ensemble.toml"), "ensemble = 1000\n");
  std::string rows;
  for (int k = 0; k < 2000; ++k) rows += std::to_string(k * 1e-6) + ",1e-6,50,0,1e4,400,0,0\n";
  write_file(in("rows.csv"), rows);
  const std::string outs = " --csv " + quoted(out("w.csv")) + " --json " + quoted(out("f.json")) +
                           " --report " + quoted(out("r.html"));
  const std::string stopped = "of 1000000000); the run stopped there and wrote no output";
  const std::string pids = dir_ + "/pids";
  // A run is under way once its loop has stepped: the CSV it writes aside in the output folder
  // has its first bytes (its private folder in $TMPDIR comes before the first step, and a signal
  // then finds no step to name).
  const std::string child_started =
      "[ -n \"$(find " + quoted(out("")) + " -type f -size +0c 2>/dev/null)\" ]";
  struct Stop {
    std::string args, env;
    std::string under_way;  // a shell condition that holds once the command is under way
    std::string said;       // after "interrupted by SIGINT at t = " (a sweep: its own words)
  };
  const std::vector<Stop> cases = {
      {"--scenario " + quoted(in("long.toml")) + outs, "", child_started, stopped},
      {"--engine ngspice --ngspice-log " + quoted(dir_ + "/ngspice.log") + " --scenario " +
           quoted(in("long.toml")) + outs,
       "", child_started, stopped},
      {"replay --inputs " + quoted(in("rows.csv")) + " --library " +
           quoted(VSI_HOSTILE_BLOCK_LIBRARY) + " --block-timeout 0 --out " + quoted(out("r.csv")),
       "VSI_FAULT=hang VSI_PIDS=" + quoted(pids), "[ -s " + quoted(pids) + " ]",
       "0.001 s (step 1000); the replay stopped there and wrote no output"},
      {"sweep " + quoted(in("ensemble.toml")) + " --library " + quoted(VSI_HOSTILE_BLOCK_LIBRARY) +
           " --jobs 2 --out " + quoted(out("")),
       "VSI_FAULT=wait VSI_FAULT_AT=0 VSI_WAIT_MS=100",
       "[ \"$(cat " + quoted(out("results.partial")) + " 2>/dev/null | wc -l)\" -ge 2 ]",
       " of 1000 runs; they are kept in"},
  };
  for (const Stop& c : cases) {
    for (const auto& [signal, code] : {std::pair{"INT", 130}, std::pair{"TERM", 143}}) {
      SCOPED_TRACE(c.args + " SIG" + signal);
      for (const std::string& d : {out(""), dir_ + "/tmp"}) {
        std::filesystem::remove_all(d);
        std::filesystem::create_directory(d);
      }
      std::filesystem::remove(pids);
      // The signal once the command is under way (waited for 60 s at least), then its own exit
      // code; one that ends before then is not signalled.
      const std::string cmd =
          "{ env TMPDIR=" + quoted(dir_ + "/tmp") + " " + c.env + " " + std::string(VSIBENCH) +
          " " + c.args + " & pid=$!; i=0; until " + c.under_way +
          " || ! kill -0 $pid 2>/dev/null || [ $i -ge 6000 ]; do sleep 0.01; i=$((i+1)); done; "
          "kill -" +
          signal + " $pid; wait $pid; }";
      const Result r = vsi::testing_support::run_in(dir_ + "/out", cmd);
      EXPECT_EQ(r.code, code) << r.err;
      const std::string how =
          c.args.rfind("sweep", 0) == 0
              ? std::string("stopped by ") + (code == 130 ? "Ctrl-C" : "SIGTERM") + " after "
              : std::string("interrupted by SIG") + signal + " at t = ";
      EXPECT_NE(r.err.find(how), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      // A sweep keeps the rows of the runs it finished, to continue from them.
      std::set<std::string> left = list_dir(out(""));
      if (c.args.rfind("sweep", 0) == 0) left.erase("results.partial");
      EXPECT_TRUE(left.empty()) << joined(left);
      EXPECT_TRUE(list_dir(dir_ + "/tmp").empty()) << joined(list_dir(dir_ + "/tmp"));
    }
  }
}

}  // namespace
