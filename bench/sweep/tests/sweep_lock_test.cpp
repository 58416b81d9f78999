// Two sweeps on one output folder: the second is refused at once, naming
// the folder and the first's process, and leaves the first's rows as they
// were; a merge into that folder is refused the same way; the lock of a
// process that has gone blocks nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "bench/testing/command.h"

namespace {

using vsi::testing_support::list_dir;
using vsi::testing_support::read_file;

// Many runs on one worker: the first sweep is still going when the second comes.
constexpr const char* kMany = "ensemble = 3000\nevents = []\n[run]\nduration = 0.2\n";

class SweepLock : public vsi::testing_support::ScratchFolderTest {
 protected:
  SweepLock() : ScratchFolderTest("sweeplock", VSIBENCH) {}
};

TEST_F(SweepLock, ASecondSweepOnTheFolderIsRefusedAndTheFirstsRowsStay) {
  write("many.toml", kMany);
  write("small.toml", "ensemble = 2\nevents = []\n[run]\nduration = 0.002\n");
  ASSERT_EQ(run("sweep small.toml --shard 0/1 --out parts").code, 0);
  // The first, in the background, until its rows file holds 3 rows; then the second sweep
  // and a merge into its folder, each with its own exit status, and the first's rows before
  // and after them; then the first is stopped.
  const auto r = vsi::testing_support::run_in(
      dir_, fmt::format("({0} sweep many.toml --jobs 1 --out busy & p=$!; echo \"first $p\" >&2; "
                        "i=0; while [ \"$(cat busy/results.partial 2>/dev/null | wc -l)\" -lt 4 ] "
                        "&& [ $i -lt 4000 ]; do sleep 0.005; i=$((i+1)); done; "
                        "head -n 4 busy/results.partial > before; "
                        "{0} sweep many.toml --jobs 1 --out busy; echo \"second $?\" >&2; "
                        "{0} sweep small.toml --jobs 1 --out busy/; echo \"other $?\" >&2; "
                        "{0} sweep-merge parts/part-0-of-1.json --out busy; "
                        "echo \"merge $?\" >&2; head -n 4 busy/results.partial > after; "
                        "kill -TERM $p; wait $p; echo \"first exit $?\" >&2)",
                        VSIBENCH));
  const std::size_t at = r.err.find("first ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string pid = r.err.substr(at + 6, r.err.find('\n', at) - at - 6);
  for (const char* who : {"second 2", "other 2", "merge 2", "first exit 143"}) {
    EXPECT_NE(r.err.find(who), std::string::npos) << who << "\n" << r.err;
  }
  const std::string refused = fmt::format(
      "the output folder 'busy' is in use by another sweep (process {}) writing the same rows",
      pid);
  EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the output folder 'busy/' is in use by another sweep"), std::string::npos)
      << r.err;
  const std::string before = read_file(path("before"));
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 4) << before;
  EXPECT_TRUE(before == read_file(path("after"))) << "the first's rows changed";
  // Stopped, the first keeps its rows; nothing else is in its folder.
  EXPECT_EQ(list_dir(path("busy")), std::set<std::string>{"results.partial"});
}

TEST_F(SweepLock, TheLockOfAGoneProcessBlocksNothing) {
  write("small.toml", "ensemble = 2\nevents = []\n[run]\nduration = 0.002\n");
  std::filesystem::create_directories(path("stale"));
  // A pid that has gone: a shell's that has ended.
  const auto gone = vsi::testing_support::run_in(dir_, "sh -c 'echo $$'");
  write("stale/results.partial.lock", gone.out);
  const auto r = run("sweep small.toml --jobs 1 --out stale");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(list_dir(path("stale")),
            (std::set<std::string>{"results.csv", "results.json", "results.mat", "sweep.html"}));
}

}  // namespace
