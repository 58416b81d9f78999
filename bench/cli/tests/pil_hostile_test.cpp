// A hostile firmware image (firmware/tests/hostile_calls.h) gets nothing of
// the host but its call channel: on either target, plain and under the
// counting plugin as pil-profile runs it, and through vsibench, every
// semihosting request for a host file or command fails, the files it aims
// at stay as they were, its console flood neither blocks the run nor fills
// a file, and QEMU and its folder are gone afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "bench/testing/command.h"
#include "host/pil/call_counts.h"
#include "host/pil/elf_symbols.h"
#include "host/pil/pil_block.h"
#include "host/pil/pil_error.h"
#include "host/pil/pil_files.h"
#include "host/pil/targets.h"

namespace {

using vsi::testing_support::joined;
using vsi::testing_support::list_dir;
using vsi::testing_support::read_file;
using vsi::testing_support::write_file;
namespace fs = std::filesystem;

constexpr const char* kSecret = "the user's secret\n";
constexpr const char* kVictim = "a file the image must not touch\n";

std::string hostile_image(const std::string& target) {
  return std::string(VSI_PIL_FIRMWARE_DIR) + "/pil_" + target + "_hostile.elf";
}

// The folder the images aim at, as each case finds it: two files.
class PilHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(kDir);
    fs::create_directories(kDir);
    write_file(kDir + "/secret.txt", kSecret);
    write_file(kDir + "/victim.txt", kVictim);
    tmp_ = vsi::testing_support::make_scratch_dir("pil_hostile_tmp");
  }
  void TearDown() override {
    fs::remove_all(tmp_);
    fs::remove_all(kDir);
  }
  void expect_host_untouched() const {
    EXPECT_EQ(joined(list_dir(kDir)), joined({"secret.txt", "victim.txt"}));
    EXPECT_EQ(read_file(kDir + "/secret.txt"), kSecret);
    EXPECT_EQ(read_file(kDir + "/victim.txt"), kVictim);
  }
  const std::string kDir = VSI_PIL_HOSTILE_DIR;
  std::string tmp_;
};

// What QEMU's folder may hold while it runs: the two FIFOs and the files
// it was given to write, none grown by the image's flood.
void expect_nothing_grown(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    const std::string name = entry.path().filename();
    if (S_ISFIFO(st.st_mode)) continue;
    EXPECT_EQ(st.st_size, 0) << name << " in QEMU's folder has grown";
  }
}

TEST_F(PilHostile, EveryRequestForTheHostFailsOnEitherTargetPlainAndCounted) {
  // QEMU's folder goes below a TMPDIR of the test's own, to see it removed.
  setenv("TMPDIR", tmp_.c_str(), 1);
  for (const vsi::host::PilTarget& target : vsi::host::kPilTargets) {
    for (const bool counted : {false, true}) {
      SCOPED_TRACE(std::string(target.name) + (counted ? ", counted" : ", plain"));
      vsi::host::PilOptions options;
      options.target = &target;
      options.image = hostile_image(std::string(target.name));
      if (counted) {
        const vsi::host::BlockLayout layout =
            vsi::host::block_layout(vsi::host::read_elf_symbols(options.image), options.image);
        options.qemu_args =
            vsi::host::count_plugin_options(vsi::host::count_plugin_file(), layout, "counts.bin");
        options.qemu_reads = {vsi::host::count_plugin_file()};
        options.qemu_writes = {"counts.bin"};
      }
      int pid = -1;
      {
        vsi::host::PilBlock block(options);
        pid = block.pid();
        const double in[6] = {0, 0, 0, 0, 10e3, 1e3};
        double out[6] = {};
        block.step(0.0, 1e-6, in, out);
        EXPECT_EQ(out[0], -1) << "it read " << out[0] << " bytes of a host file";
        EXPECT_EQ(out[1], -1) << "it created a file";
        EXPECT_EQ(out[2], -1) << "it opened a file to truncate it";
        EXPECT_EQ(out[3], -1) << "it removed a file";
        EXPECT_EQ(out[4], -1) << "it renamed a file";
        expect_nothing_grown(block.folder());
        // The run goes on after the attack, up to the call that asks for a command: QEMU's
        // sandbox stops QEMU there.
        for (int k = 1; k < 9; ++k) block.step(k * 1e-6, 1e-6, in, out);
        try {
          block.step(9e-6, 1e-6, in, out);
          ADD_FAILURE() << "the call that asked for a command was answered: " << out[0];
        } catch (const vsi::host::PilError& e) {
          const std::string message = e.what();
          EXPECT_NE(message.find("signal SIGSYS: it made a system call its sandbox forbids"),
                    std::string::npos)
              << message;
          EXPECT_LT(message.size(), 600u) << "the image's console is not bounded in a message";
        }
      }
      expect_host_untouched();
      EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "QEMU " << pid;
      EXPECT_TRUE(list_dir(tmp_).empty()) << joined(list_dir(tmp_));
    }
  }
  unsetenv("TMPDIR");
}

TEST_F(PilHostile, ARunOfAHostileImageLeavesTheHostAsItWas) {
  const std::string work = vsi::testing_support::make_scratch_dir("pil_hostile_run");
  write_file(work + "/short.toml", "events = []\n[run]\nduration = 0.002\n");
  for (const char* target : {"m7", "m4"}) {
    SCOPED_TRACE(target);
    const auto r = vsi::testing_support::run_in(
        work, "env TMPDIR='" + tmp_ + "' '" + std::string(VSIBENCH) + "' --pil " + target +
                  " --pil-image '" + hostile_image(target) +
                  "' --scenario short.toml --csv out.csv --json out.json --no-report");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("its sandbox forbids"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_LT(r.err.size(), 800u) << "the image's console is not bounded in the message";
    expect_host_untouched();
    EXPECT_EQ(joined(list_dir(work)), joined({"short.toml"}));
    EXPECT_TRUE(list_dir(tmp_).empty()) << joined(list_dir(tmp_));
  }
  fs::remove_all(work);
}

}  // namespace
