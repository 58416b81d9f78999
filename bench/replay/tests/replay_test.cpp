// Replay against direct calls into a fresh copy of the same block, and the
// malformed rows it must reject by line number.
#include "bench/replay/replay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/loader/private_module.h"

namespace {

using namespace vsi::bench;
using vsi::host::PrivateModule;

// The process id keeps test processes that run at the same time apart. Within one process a name
// always gives the same path, so a committed file is removed before its name is used again.
std::string temp_path(const char* name) {
  return testing::TempDir() + "/replay_" + std::to_string(::getpid()) + "_" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replays 3000 rows through one private copy of the block and makes the same calls directly on a
// second copy, then compares the two row by row. Each copy sees the sequence from its first call,
// so anything the block carries from call to call evolves alike in both.
TEST(Replay, MatchesDirectCallsBitForBit) {
  // A closed-loop-like trace: sine reference and measurements, 10 us steps.
  std::ostringstream csv;
  csv << "t,dt,in0,in1,in2,in3,in4,in5\n# exported from a simulator\n";
  std::vector<std::array<double, 8>> rows;
  for (int k = 0; k < 3000; ++k) {
    const double t = k * 10e-6;
    rows.push_back({t, 10e-6, 50.0, 311.0 * std::sin(314.159 * t), 10e3, 400.0,
                    290.0 * std::sin(314.159 * t - 0.1), 20.0 * std::cos(314.159 * t)});
    char line[512];
    // Seventeen significant digits let a double survive the trip through text; with fewer, the
    // replayed inputs could differ from those in `rows`. The space after the first comma also puts
    // a padded field in every row.
    std::snprintf(line, sizeof line, "%.17g, %.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n",
                  rows.back()[0], rows.back()[1], rows.back()[2], rows.back()[3], rows.back()[4],
                  rows.back()[5], rows.back()[6], rows.back()[7]);
    csv << line << (k == 10 ? "\n" : "");
  }
  const std::string out_path = temp_path("out.csv");
  {
    const PrivateModule block(VSI_BLOCK_LIBRARY);
    std::istringstream in(csv.str());
    OutputFile out(out_path);
    EXPECT_EQ(replay(in, "trace.csv", vsi::host::BlockHandle::of(block), out).calls, 3000u);
    // replay() leaves the commit to its caller, and the file has to be committed before it is read
    // back below.
    out.commit();
  }

  const PrivateModule direct(VSI_BLOCK_LIBRARY);
  std::istringstream result(read_file(out_path));
  std::string line;
  std::getline(result, line);
  EXPECT_EQ(line, "t,PWM1,PWM2,uk,rd,vk,ek");
  int switched = 0;
  for (const auto& r : rows) {
    double o[6];
    // Elements 0 and 1 are t and dt, so the six inputs start at index 2.
    direct.simuser()(r[0], r[1], r.data() + 2, o);
    ASSERT_TRUE(std::getline(result, line));
    std::istringstream fields(line);
    std::string f;
    std::getline(fields, f, ',');
    EXPECT_EQ(std::stod(f), r[0]);
    for (double expected : o) {
      std::getline(fields, f, ',');
      EXPECT_EQ(std::stod(f), expected) << line;
    }
    // o[1] is the PWM2 column; this counts the rows where it is zero, not its transitions.
    switched += o[1] == 0.0 ? 1 : 0;
  }
  EXPECT_GT(switched, 0);  // the trace exercised the modulator
  EXPECT_FALSE(std::getline(result, line));
  std::remove(out_path.c_str());
}

// A byte-order mark is no part of the first row, and the header is optional.
TEST(Replay, FirstRowAfterAByteOrderMarkIsData) {
  // Were the mark kept, the first field of the second input would not parse as 0, yet the line's
  // other numbers would stop it from passing as a header. The +1 also checks that a single leading
  // plus is accepted.
  const std::string row = "0,1e-5,50,0,1e4,400,0,0\n1e-5,1e-5,50,+1,1e4,400,0,0\n";
  for (const std::string& input :
       {row, "\xEF\xBB\xBF" + row, "\xEF\xBB\xBFt,dt,in0,in1,in2,in3,in4,in5\n" + row}) {
    SCOPED_TRACE(input);
    const PrivateModule block(VSI_BLOCK_LIBRARY);
    const std::string out_path = temp_path("bom.csv");
    std::istringstream in(input);
    OutputFile out(out_path);
    EXPECT_EQ(replay(in, "in.csv", vsi::host::BlockHandle::of(block), out).calls, 2u);
    out.commit();
    std::remove(out_path.c_str());
  }
}

TEST(Replay, MalformedRowsNameTheLine) {
  struct Case {
    const char* input;
    const char* expect;
  };
  const Case cases[] = {
      {"0,1e-5,50,0,1e4,400,0,0\n0,1e-5,50,0,1e4\n", "in.csv:2: 5 columns, expected 8"},
      {"t,dt,a,b,c,d,e,f\n0,1e-5,50,abc,1e4,400,0,0\n",
       "in.csv:2: column 4 (in1): 'abc' is not a number"},
      {"0,1e-5,50,0,1e4,400,0,0,7\n",
       "in.csv:1: 9 columns, expected 8 (t, dt, in0, in1, in2, "
       "in3, in4, in5) or 14 with the recorded outputs"},
      {"0,1e-5,50,0,1e4,400,0,0,0,0,0,0,0,0,0\n", "in.csv:1: too many columns, expected 8"},
      // A trace's rows hold the recorded outputs too; every row as many columns as the first.
      {"0,1e-5,50,0,1e4,400,0,0,0,0,0,0,0,0\n0,1e-5,50,0,1e4,400,0,0\n",
       "in.csv:2: 8 columns, expected 14 as in the first row"},
      {"0,1e-5,50,0,1e4,400,0,0\n0,1e-5,50,0,1e4,400,0,0,0,0,0,0,0,0\n",
       "in.csv:2: too many columns, expected 8 as in the first row"},
      {"0,1e-5,50,0,1e4,400,0,0,0,0,x,0,0,0\n", "in.csv:1: column 11 (out2): 'x' is not a number"},
      {"0,1e-5,50,0,1e4,400,0,\n", "in.csv:1: column 8 (in5): '' is not a number"},
      {"0,1e-5,50,0,1e4,400,0,0\nt,dt,in0,in1,in2,in3,in4,in5\n",
       "in.csv:2: column 1 (t): 't' is not a number"},
      {"0,1e-5,50,0,1e4,400,0,1.5x\n", "in.csv:1: column 8 (in5): '1.5x' is not a number"},
      {"0,1e-5,50,+-1.5,1e4,400,0,0\n", "in.csv:1: column 4 (in1): '+-1.5' is not a number"},
      {"0,1e-5,50,++1,1e4,400,0,0\n", "in.csv:1: column 4 (in1): '++1' is not a number"},
      // A first line with numbers in it is a row, not a header.
      {"x0,1e-5,50,0,1e4,400,0,0\n", "in.csv:1: column 1 (t): 'x0' is not a number"},
      {"\xEF\xBB\xBFt,dt,in0,in1,in2,in3,in4,in5\n", "in.csv: no rows to replay"},
  };
  for (const Case& c : cases) {
    const PrivateModule block(VSI_BLOCK_LIBRARY);
    const std::string out_path = temp_path("bad.csv");
    std::istringstream in(c.input);
    try {
      // Declared inside the try block so that the exception destroys it, uncommitted, before the
      // check that no file is left.
      OutputFile out(out_path);
      replay(in, "in.csv", vsi::host::BlockHandle::of(block), out);
      FAIL() << "accepted: " << c.input;
    } catch (const ReplayError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
    EXPECT_NE(::access(out_path.c_str(), F_OK), 0) << "left an output file";
  }
}

}  // namespace
