// vsibench fed hostile input at every entry point (flags, scenario file,
// replay CSV, library path, output paths), and runs whose signals stop
// being finite. Each bad input must give one readable message, the right
// exit code, no crash and no file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/testing/command.h"

namespace {

// code is -1 when the process did not exit normally (a crash).
using Result = vsi::testing_support::CommandResult;
using vsi::testing_support::joined;
using vsi::testing_support::list_dir;
using vsi::testing_support::quoted;
using vsi::testing_support::read_file;
using vsi::testing_support::write_file;

// mt19937's sequence is fixed by the C++ standard, so a seed gives the same bytes on every run and
// a failing case can be repeated. Each draw supplies one byte, its low eight bits, so NULs, line
// breaks and broken UTF-8 all turn up.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Valid UTF-8 with no control characters but the line breaks.
bool is_printable_text(const std::string& s) {
  // Each pass takes one whole character, so i stands on a lead byte at the top of the loop. An
  // empty string passes; a missing message has to be caught by the caller's search for its text.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Tab, carriage return, escape and DEL (0x7f) miss this range, get n = 0 below and fail the
    // text.
    if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
      ++i;
      continue;
    }
    // The lead byte gives the length of the sequence. 0xc0 and 0xc1 could only start overlong
    // forms, bytes above 0xf4 lie past the last code point, and 0x80 to 0xbf are continuation
    // bytes that cannot lead, so all of these give 0. An em dash, e2 80 94, gives 3.
    std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
    // A sequence cut off by the end of the string is refused here, before the loop below would
    // read past that end.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      // Continuation bytes have the form 10xxxxxx, so the top two bits must be exactly 0x80 under
      // the mask.
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Inputs live in in/, outputs are aimed at out/; both are checked after
// every case.
class Robustness : public testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no case runs with paths built on an
  // empty dir_, which would point at /in/ and /out/ in the root.
  void SetUp() override {
    dir_ = vsi::testing_support::make_scratch_dir("robust");
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(::mkdir(in("").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(out("").c_str(), 0755), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // An empty name gives the folder itself with a trailing slash; the cases use that both to list
  // the folder and to pass a directory where a file is expected.
  std::string in(const std::string& name) const { return dir_ + "/in/" + name; }
  std::string out(const std::string& name) const { return dir_ + "/out/" + name; }
  Result run(const std::string& args) const {
    // From inside out/, so that a report page written by default is seen too.
    return vsi::testing_support::run_in(out(""),
                                        "timeout 120 " + std::string(VSIBENCH) + " " + args);
  }
  std::string dir_;
};

// Bytes for the shell command line (run by /bin/sh): "$(printf '\ooo')".
std::string raw(const std::string& bytes) {
  // Each byte becomes a backslash and three octal digits, so a digit that follows cannot be taken
  // into the escape: 0xff gives 3, 7, 7, written \377. The double quotes keep the result one
  // argument, and placed directly after a quoted path it joins that path. Command substitution
  // drops trailing newlines and cannot carry a NUL, so the bytes must not rely on either.
  std::string oct;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    oct += '\\';
    oct += static_cast<char>('0' + (c >> 6));
    oct += static_cast<char>('0' + ((c >> 3) & 7));
    oct += static_cast<char>('0' + (c & 7));
  }
  return "\"$(printf '" + oct + "')\"";
}

// One table drives the whole test. All inputs are written first, then each case runs vsibench once
// and is checked for its exit code, a piece of its message, readable and short stderr, and both
// folders left as they were. Code 2 stands for bad input, 1 for an output that cannot be written.
TEST_F(Robustness, BadInputAtEveryEntryPointFailsCleanly) {
  // Scenario files.
  write_file(in("binary.toml"), random_bytes(3000, 1));
  write_file(in("non_utf8.toml"), "[run]\nduration = 0.01\n# \xff\xfe\n");
  write_file(in("truncated_header.toml"), "[run\nduration = 0.01");
  write_file(in("truncated_value.toml"), "[run]\nduration = ");
  // 1e300 is a valid, finite double, so this file parses and has to be refused by the check on the
  // value. The same holds for the 1e-300 values below.
  write_file(in("huge_duration.toml"), "[run]\nduration = 1e300\n");
  write_file(in("tiny_dt.toml"), "[run]\ndt = 1e-300\n");
  write_file(in("tiny_fs.toml"), "[inverter]\nfs = 1e-300\n");
  write_file(in("tiny_frequency.toml"), "[reference]\nfrequency = 1e-300\n");
  write_file(in("late_event.toml"), "[[events]]\ntime = 1e300\nvdc = 300\n");
  // The doubled backslashes put TOML escapes in the file, not raw bytes. The parser turns them
  // into real control characters, which the message must print as \x01 and \x1b instead of sending
  // a colour code to the terminal.
  write_file(in("control_chars.toml"), "[load]\nR = \"\\u0001\\u001b[31mred\"\n");
  write_file(in("long_string.toml"), "[load]\nR = \"" + std::string(10000, 'x') + "\"\n");
  // 2 << 20 is 2097152 bytes, twice the limit of 1048576. The content is one long TOML comment, so
  // the size is the only thing to object to.
  write_file(in("big.toml"), std::string(2 << 20, '#'));
  // Replay inputs.
  write_file(in("empty.csv"), "");
  write_file(in("header_only.csv"), "t,dt,in0,in1,in2,in3,in4,in5\n");
  // The second row breaks off inside its sixth column, where the remaining "4" is still a valid
  // number, so only the column count gives the cut away.
  write_file(in("truncated.csv"), "0,1e-5,50,0,1e4,400,0,0\n1e-5,1e-5,50,0,1e4,4");
  // The good first row makes the reader get past the start of the file before it meets the random
  // bytes. The case expects just the file name in the message, not a particular line.
  write_file(in("binary.csv"), "0,1e-5,50,0,1e4,400,0,0\n" + random_bytes(20000, 2));
  write_file(in("non_utf8.csv"), "0,1e-5,50,0,1e4,400,0,\xff\xfe\n");
  // The length is needed because the text holds a NUL: 23 characters of row, the NUL and the line
  // break make 25. Without it the string would end at the NUL and the row would be valid.
  write_file(in("nul.csv"), std::string("0,1e-5,50,0,1e4,400,0,0\0\n", 25));
  write_file(in("out_of_range.csv"), "0,1e-5,50,0,1e4,1e400,0,0\n");
  write_file(in("long_line.csv"), "0,1e-5,50,0,1e4,400,0," + std::string(100000, '9') + "\n");
  // A valid row, for the cases where the library or the output path is what is wrong.
  write_file(in("ok.csv"), "0,1e-5,50,0,1e4,400,0,0\n");
  // Libraries and special files.
  write_file(in("empty.so"), "");
  write_file(in("binary.so"), random_bytes(100000, 3));
  // The start of a real library, so unlike the random bytes it has a genuine file header and fails
  // only because the rest is missing.
  write_file(in("truncated.so"), read_file(VSI_BLOCK_LIBRARY).substr(0, 2000));
  write_file(in("plain.txt"), "a file where a directory should be\n");
  // Nothing ever opens the other end, so a command that opened this FIFO for writing in the usual
  // way would block until the timeout in run() ended it.
  ASSERT_EQ(::mkfifo(in("fifo").c_str(), 0644), 0);
  // Taken after the last input is written; a file added later would make every case fail its
  // comparison.
  const std::set<std::string> inputs = list_dir(in(""));

  const std::string csv = " --csv " + quoted(out("w.csv"));
  // Cases ask for outputs in out/ even when another argument is wrong, so that a file created
  // before the mistake was noticed shows up there.
  const std::string outs = csv + " --json " + quoted(out("f.json"));
  auto scenario = [&](const std::string& name) { return "--scenario " + quoted(in(name)) + outs; };
  auto replay = [&](const std::string& name) {
    return "replay --inputs " + quoted(in(name)) + " --out " + quoted(out("r.csv"));
  };
  struct Case {
    std::string args;
    int code;
    std::string message;
  };
  // The case with --csv vsibench-report.html gives no --report: it clashes with the name the
  // report page gets by default in the working folder.
  const Case cases[] = {
      // Flags.
      {"--every -1" + outs, 2, "--every must be a whole number of steps, at least 1, got '-1'"},
      {"--every 99999999999999999999999" + outs, 2, "--every must be a whole number"},
      {"--every 1e3" + outs, 2, "--every must be a whole number"},
      {"--every " + raw("\xff") + outs, 2, "got '\\xff'"},
      {"--csv ''", 2, "--csv: empty file name"},
      {"--json ''" + csv, 2, "--json: empty file name"},
      {"--scenario ''" + outs, 2, "--scenario: empty file name"},
      {"--csv " + quoted(out("a")) + " --json " + quoted(out("a")), 2,
       "--csv and --json name the same file"},
      {"--json " + quoted(out("a")) + " --report " + quoted(out("a")), 2,
       "--json and --report name the same file"},
      {"--csv vsibench-report.html", 2, "--csv and --report name the same file"},
      {"--report ''" + outs, 2, "--report: empty file name"},
      {raw("\xff\xfe") + outs, 2, "\\xff\\xfe"},
      {"--engine " + raw("\xff") + outs, 2, "unknown engine '\\xff'"},
      {"--csv", 2, "--csv"},
      // Scenario files.
      {scenario("binary.toml"), 2, "not valid TOML"},
      {scenario("non_utf8.toml"), 2, "non_utf8.toml:3: not valid TOML"},
      {scenario("truncated_header.toml"), 2, "truncated_header.toml:1: not valid TOML"},
      {scenario("truncated_value.toml"), 2, "truncated_value.toml:2: not valid TOML"},
      {scenario("huge_duration.toml"), 2, "huge_duration.toml:2: run.duration: 1e+300 s"},
      {scenario("tiny_dt.toml"), 2, "tiny_dt.toml:2: run.dt: the switching period"},
      {scenario("tiny_fs.toml"), 2, "tiny_fs.toml:2: inverter.fs: the switching period"},
      {scenario("tiny_frequency.toml"), 2, "reference.frequency: one cycle of the reference"},
      {scenario("late_event.toml"), 2, "events[0].time: 1e+300 s is not before the end"},
      {scenario("control_chars.toml"), 2, "got \"\\x01\\x1b[31mred\""},
      {scenario("long_string.toml"), 2, "xxx... (10000 bytes)"},
      {scenario("big.toml"), 2, "is larger than 1048576 bytes"},
      {"--scenario /dev/zero" + outs, 2,
       "scenario file '/dev/zero' is a device, not a regular file"},
      {scenario(""), 2, "is a directory"},
      {"--scenario " + quoted(in("")) + raw("\xff") + outs, 2, "in/\\xff': No such file"},
      // Libraries.
      {"--library ''" + outs, 2, "--library: empty file name"},
      {"--library " + quoted(in("")) + outs, 2, "is not a regular file"},
      {"--library /dev/zero" + outs, 2, "is not a regular file"},
      {"--library " + quoted(in("empty.so")) + outs, 2, "is not a loadable library"},
      {"--library " + quoted(in("binary.so")) + outs, 2, "is not a loadable library"},
      {"--library " + quoted(in("truncated.so")) + outs, 2, "is not a loadable library"},
      {"--library " + quoted(in("plain.txt")) + outs, 2, "is not a loadable library"},
      {"--library " + quoted(in("")) + raw("\xff.so") + outs, 2, "\\xff.so': No such file"},
      // Replay inputs.
      {replay("empty.csv"), 2, "empty.csv: no rows to replay"},
      {replay("header_only.csv"), 2, "header_only.csv: no rows to replay"},
      {replay("truncated.csv"), 2, "truncated.csv:2: 6 columns, expected 8"},
      {replay("binary.csv"), 2, "binary.csv:"},
      {replay("non_utf8.csv"), 2, "non_utf8.csv:1: column 8 (in5): '\\xff\\xfe' is not a number"},
      {replay("nul.csv"), 2, "nul.csv:1: column 8 (in5): '0\\x00' is not a number"},
      {replay("out_of_range.csv"), 2, "'1e400' is out of the range of a double"},
      {replay("long_line.csv"), 2, "long_line.csv:1: line longer than 4096 bytes"},
      {"replay --inputs /dev/zero --out " + quoted(out("r.csv")), 2, "'/dev/zero' is a device"},
      {replay(""), 2, "is a directory"},
      {replay("ok.csv") + " --library " + quoted(in("binary.so")), 2, "is not a loadable library"},
      {"replay --inputs " + quoted(in("ok.csv")) + " --out " + quoted(in("ok.csv")), 2,
       "is the input file"},
      // Output paths: the run fails before any work (exit 1, as for I/O).
      {"--csv " + quoted(out("missing/w.csv")), 1, "cannot write"},
      {"--json " + quoted(out("missing/f.json")), 1, "No such file or directory"},
      {"--csv " + quoted(in("plain.txt") + "/w.csv"), 1, "Not a directory"},
      {"--csv " + quoted(out("")), 1, "it is a directory"},
      {"--json " + quoted(in("fifo")), 1, "not a regular file"},
      {"replay --inputs " + quoted(in("ok.csv")) + " --out " + quoted(out("missing/r.csv")), 1,
       "cannot write"},
      {"replay --inputs " + quoted(in("ok.csv")) + " --out " + quoted(in("fifo")), 1,
       "not a regular file"},
  };
  // The checks are EXPECTs, so a failing case does not hide the ones after it and out/ is still
  // emptied for the next.
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\nstderr: " << r.err;
    EXPECT_TRUE(is_printable_text(r.err)) << c.args << "\nstderr: " << r.err;
    // The inputs include a 10000-byte string and a 100000-digit number, so a message that quoted
    // its input in full would break this bound.
    EXPECT_LT(r.err.size(), 1000u) << c.args;
    // A run that gets as far as its results prints this heading, as the next test relies on, so
    // its absence shows that the bad input stopped the run earlier.
    EXPECT_EQ(r.out.find("Steady windows"), std::string::npos) << c.args;
    EXPECT_TRUE(list_dir(out("")).empty()) << c.args << ": left " << joined(list_dir(out("")));
    EXPECT_EQ(list_dir(in("")), inputs) << c.args;
    ::system(("rm -rf '" + out("") + "'/* '" + out("") + "'/.[!.]*").c_str());
  }
  // The listing compares names only. This catches the case that names ok.csv as both input and
  // output, should the file be truncated before it is refused.
  EXPECT_EQ(read_file(in("ok.csv")), "0,1e-5,50,0,1e4,400,0,0\n");
}

// A run whose signals stop being finite still finishes and writes what it
// was asked for, but says from when and fails with exit code 1.
TEST_F(Robustness, NonFiniteSignalsFailTheRunButKeepItsOutputs) {
  const std::string base = "[run]\nduration = 0.1\n";
  // The events key has to come before [run], since in TOML a key after a table header belongs to
  // that table.
  write_file(in("finite.toml"), "events = []\n" + base);
  // The bound on |unk| the largest double, so that the action grows until it is no longer
  // finite.
  write_file(in("huge_amplitude.toml"), base +
                                            "[metrics]\nunk_bound = 1.7976931348623157e308\n"
                                            "[[events]]\ntime = 0.05\namplitude = 1e308\n");
  write_file(in("dc_link_lost.toml"), base + "[[events]]\ntime = 0.05\nvdc = 0\n");
  write_file(in("load_step.toml"), base + "[[events]]\ntime = 0.05\nload_R = 4.84\n");
  struct Case {
    std::string args;
    bool failed;
    double from_lo, from_hi;  // s, bounds of the first non-finite sample
    std::string signal;       // one of the signals named
    bool first_window_kept;   // the window before the event ends before the failure
  };
  auto scenario = [&](const std::string& name) { return "--scenario " + quoted(in(name)); };
  // The bounds are as tight as each failure allows: within 1 ns of the event when the DC link is
  // lost, anywhere after the event for the overflow. The faulty block fails near 0.02 s, before
  // the event at 0.05 s, so its first window is lost too.
  const Case cases[] = {
      {scenario("finite.toml"), false, 0, 0, "", true},
      // The integrator overflows some control steps after the event.
      {scenario("huge_amplitude.toml"), true, 0.05, 0.1, "uk", true},
      // uk·311/Vdc is not finite from the event's own step.
      {scenario("dc_link_lost.toml"), true, 0.05 - 1e-9, 0.05 + 1e-9, "unk", true},
      {scenario("load_step.toml") + " --library " + quoted(VSI_FAULTY_BLOCK_LIBRARY), true,
       0.02 - 2e-6, 0.02 + 2e-6, "uk", false},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args + " --every 100 --csv " + quoted(out("w.csv")) + " --json " +
                         quoted(out("f.json")) + " --report " + quoted(out("r.html")));
    EXPECT_FALSE(read_file(out("r.html")).empty()) << c.args;
    EXPECT_EQ(r.code, c.failed ? 1 : 0) << c.args << "\nstderr: " << r.err;
    EXPECT_NE(r.out.find("Steady windows"), std::string::npos) << c.args;
    // Every row written: 0.1 s at 1 us, one row per 100 steps, and a header.
    std::istringstream csv(read_file(out("w.csv")));
    std::string line;
    int lines = 0;
    while (std::getline(csv, line)) ++lines;
    // 0.1 s at 1 us is 100000 steps, so 1000 rows and the header. A run that stopped writing at a
    // failure at 0.05 s would leave only about half of them.
    EXPECT_EQ(lines, 1001) << c.args;
    // Stops here on a missing or empty file, because parsing empty text would throw.
    ASSERT_FALSE(read_file(out("f.json")).empty()) << c.args;
    const auto j = nlohmann::json::parse(read_file(out("f.json")));
    EXPECT_EQ(j.at("failed"), c.failed) << c.args;
    if (!c.failed) {
      EXPECT_TRUE(j.at("non_finite").is_null());
      EXPECT_EQ(r.out.find("RUN FAILED"), std::string::npos) << r.out;
    } else {
      const double from = j.at("non_finite").at("from_s");
      EXPECT_GE(from, c.from_lo) << c.args;
      EXPECT_LE(from, c.from_hi) << c.args;
      const auto signals = j.at("non_finite").at("signals").get<std::vector<std::string>>();
      // Other signals may be listed as well, since one non-finite value spreads to those computed
      // from it; only the expected one is required.
      EXPECT_NE(std::find(signals.begin(), signals.end(), c.signal), signals.end()) << c.args;
      EXPECT_NE(r.out.find("RUN FAILED: "), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("the run failed: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("not finite from t = "), std::string::npos) << r.err;
      // Nothing measured from the failure on: the figures that depend on later samples are
      // null (— in the table); a window wholly before it keeps its figures.
      const auto& windows = j.at("windows");
      // The single event splits the run into a window before it and one after it. The ASSERT
      // guards the two indexes used below.
      ASSERT_EQ(windows.size(), 2u) << c.args;
      for (const char* key : {"amplitude_v", "thd_pct", "rms_error_v", "phase_deg"}) {
        EXPECT_EQ(windows.at(0).at(key).is_null(), !c.first_window_kept) << c.args << key;
        EXPECT_TRUE(windows.at(1).at(key).is_null()) << c.args << key;
      }
      EXPECT_TRUE(j.at("events").at(0).at("peak_deviation_pct").is_null()) << c.args;
      EXPECT_TRUE(j.at("events").at(0).at("recovery_s").is_null()) << c.args;
      // The peaks cover the whole run, so they include samples after the failure and are null even
      // where the first window keeps its figures.
      EXPECT_TRUE(j.at("peak_il_a").is_null()) << c.args;
      EXPECT_TRUE(j.at("unk").at("max").is_null()) << c.args;
      EXPECT_EQ(j.at("verdict"), "run failed") << c.args;
      EXPECT_NE(r.out.find("     —  "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("verdict: RUN FAILED"), std::string::npos) << r.out;
    }
    ::system(
        ("rm -f '" + out("w.csv") + "' '" + out("f.json") + "' '" + out("r.html") + "'").c_str());
  }
}

}  // namespace
