// A run with its figures and outputs beside the loop (lanes on other cores, or on the loop's
// thread where the process has too few processors) makes the same figures and the same bytes
// as a run with everything on the loop's thread.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench/record/csv_sink.h"
#include "bench/record/figures_output.h"
#include "bench/run/run.h"

namespace {

using namespace vsi::bench;

struct Outputs {
  std::string figures;
  std::string csv;
};

Outputs run_with(const Scenario& sc, bool beside, std::uint64_t every) {
  const std::string path = ::testing::TempDir() + "beside_" + std::to_string(::getpid()) +
                           (beside ? "_on" : "_off") + ".csv";
  CsvSink csv(path, every);
  RunSettings opt;
  opt.block.library = VSI_BLOCK_LIBRARY;
  opt.outputs = {&csv};
  opt.beside = beside;
  Outputs out;
  Figures fig = run_bench(sc, opt);
  fig.run.wall_s = 0.0;  // the one figure that is the clock's
  out.figures = figures_json(fig);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  out.csv = text.str();
  std::remove(path.c_str());
  return out;
}

// Runs whose last chunk is partly filled, whole, and a run of one chunk; CSV rows at every
// step and at a decimation that does not divide the chunk.
TEST(Beside, SameFiguresAndCsvAsOnTheLoopsThread) {
  struct Case {
    double duration;
    std::uint64_t every;
  };
  for (const Case c : {Case{0.05, 1}, Case{0.1024, 7}, Case{0.0005, 3}}) {
    Scenario sc = default_scenario();
    sc.duration = c.duration;
    sc.events.clear();
    const Outputs off = run_with(sc, false, c.every);
    const Outputs on = run_with(sc, true, c.every);
    EXPECT_EQ(on.figures, off.figures) << c.duration;
    EXPECT_EQ(on.csv, off.csv) << c.duration;
    EXPECT_FALSE(on.csv.empty());
  }
}

// On one processor the lanes' work is done on the loop's thread: the same outputs again.
TEST(Beside, OnOneProcessorTheLanesRunOnTheLoopsThread) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(::sched_getcpu()), &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  Scenario sc = default_scenario();
  sc.duration = 0.05;
  const Outputs on = run_with(sc, true, 10);
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  const Outputs off = run_with(sc, false, 10);
  EXPECT_EQ(on.figures, off.figures);
  EXPECT_EQ(on.csv, off.csv);
}

}  // namespace
