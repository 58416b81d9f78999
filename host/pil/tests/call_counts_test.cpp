// The counting plugin against QEMU's own trace: on a few calls of each kind
// (the first, common, peak and control-step calls), the instructions the
// plugin counts by translation block equal those of a single-stepped trace
// (-singlestep -d exec,nochain: one line per instruction executed). And a
// target whose QEMU ends in the middle of a run.
#include "host/pil/call_counts.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/pil/elf_symbols.h"
#include "host/pil/pil_block.h"
#include "host/pil/pil_error.h"
#include "host/pil/pil_files.h"
#include "host/pil/targets.h"

namespace {

using namespace vsi::host;

std::string image_of(const PilTarget& t) {
  return pil_file(t.image);
}

// Twelve calls with a carrier of 6 calls (fs = 200 kHz at dt = 1 us): peaks,
// the control steps after them and common calls between, gates at 0 and 1.
void drive(PilBlock& block) {
  for (int k = 0; k < 12; ++k) {
    const double in[6] = {50.0, 311.0, 200000.0, 400.0, 100.0 + k, 1.5 * k};
    double out[6];
    block.step(k * 1e-6, 1e-6, in, out);
  }
}

// Instructions per call in the trace: lines "Trace N: HOST [CS/PC/FLAGS/CFLAGS] ..." whose PC
// lies in the counted ranges, split where the block's entry begins a call.
std::vector<std::uint64_t> traced_counts(const std::string& log, const BlockLayout& l) {
  std::ifstream in(log);
  std::vector<std::uint64_t> counts;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Trace ", 0) != 0) continue;
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::uint32_t pc =
        static_cast<std::uint32_t>(std::stoul(line.substr(slash + 1, 8), nullptr, 16));
    const bool counted =
        (pc >= l.code.lo && pc < l.code.hi) || (pc >= l.helpers.lo && pc < l.helpers.hi);
    if (pc == l.entry) counts.push_back(0);
    if (counted && !counts.empty()) ++counts.back();
  }
  return counts;
}

class CallCounts : public ::testing::TestWithParam<PilTarget> {};

TEST_P(CallCounts, ThePluginsCountsEqualASingleSteppedTrace) {
  const PilTarget& target = GetParam();
  const std::string image = image_of(target);
  const BlockLayout layout = block_layout(read_elf_symbols(image), image);

  PilOptions counted;
  counted.target = &target;
  counted.image = image;
  counted.qemu_args = count_plugin_options(count_plugin_file(), layout, "counts.bin");
  counted.qemu_reads = {count_plugin_file()};
  counted.qemu_writes = {"counts.bin"};
  PilBlock plugin_run(counted);
  drive(plugin_run);
  plugin_run.stop();
  const std::vector<std::uint64_t> counts = read_call_counts(plugin_run.folder() + "/counts.bin");

  PilOptions traced;
  traced.target = &target;
  traced.image = image;
  traced.qemu_args = {"-singlestep", "-d", "exec,nochain", "-D", "exec.log"};
  traced.qemu_writes = {"exec.log"};
  PilBlock trace_run(traced);
  drive(trace_run);
  trace_run.stop();
  const std::vector<std::uint64_t> trace = traced_counts(trace_run.folder() + "/exec.log", layout);

  ASSERT_EQ(counts.size(), 12u);
  EXPECT_EQ(counts, trace);
  // The calls differ by kind: the first derives the parameters, a peak loads the compare
  // values, the call after it runs the control step.
  EXPECT_GT(counts[0], counts[1]);
  EXPECT_NE(*std::min_element(counts.begin(), counts.end()),
            *std::max_element(counts.begin(), counts.end()));
}

INSTANTIATE_TEST_SUITE_P(Targets, CallCounts, ::testing::ValuesIn(kPilTargets),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PilBlock, AQemuThatEndsMidRunFailsTheNextCallAndEveryOneAfter) {
  PilOptions options;
  options.target = &kPilTargets[0];
  options.image = image_of(kPilTargets[0]);
  PilBlock block(options);
  drive(block);
  ASSERT_EQ(::kill(block.pid(), SIGKILL), 0);
  const double in[6] = {50.0, 311.0, 10000.0, 400.0, 0.0, 0.0};
  double out[6];
  try {
    block.step(0.0, 1e-6, in, out);
    ADD_FAILURE() << "a call to an ended target returned";
  } catch (const PilError& e) {
    // The request may still fit the FIFO, or the write may fail: either way it is said.
    const std::string what = e.what();
    EXPECT_NE(what.find(block.who()), std::string::npos) << what;
    EXPECT_TRUE(what.find("ended (signal SIGKILL) before it sent the answer to a call") !=
                    std::string::npos ||
                what.find("writing to") != std::string::npos)
        << what;
  }
  EXPECT_THROW(block.step(0.0, 1e-6, in, out), PilError);
}

TEST(ElfSymbols, WhatIsNotAnArmExecutableIsRefusedWithItsReason) {
  const std::string dir = ::testing::TempDir();
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty.elf", "", "truncated"},
      {"text.elf", "not an image at all, just text", "no ELF header"},
      {"elf64.elf",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(60, '\0'),
       "not a 32-bit little-endian ELF file"},
      {"x86.elf",
       std::string("\x7f"
                   "ELF\x01\x01\x01",
                   7) +
           std::string(9, '\0') + std::string("\x02\x00\x03\x00", 4) + std::string(40, '\0'),
       "not an Arm executable"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    try {
      read_elf_symbols(path);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const PilError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // A real image has the symbols the counting needs.
  const std::string image = image_of(kPilTargets[0]);
  const BlockLayout l = block_layout(read_elf_symbols(image), image);
  EXPECT_GT(l.code.bytes(), 0u);
  EXPECT_EQ(l.data.bytes() + l.bss.bytes(), 256u);  // the block's record
}

}  // namespace
