// A QEMU plugin that counts the instructions of each call of the block.
//
//   -plugin libvsi_count_calls.so,entry=ADDR,range=LO-HI,...,out=FILE
//
// Every translation block that starts inside one of the ranges (the block's
// code, the compiler's helpers) adds its instruction count to a counter
// each time it runs; the block that starts at `entry` (the block's entry
// function, where each call begins) first notes the counter. At the end
// the notes and the final counter go to FILE as little-endian uint64
// values: call k executed note[k+1] - note[k] instructions in the ranges.
// A translation block runs whole or not at all here (the firmware takes no
// interrupts), so the counts are exact.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/profile/qemu_plugin_api.h"

extern "C" {
__attribute__((visibility("default"))) int qemu_plugin_version = 1;
}

namespace {

struct Range {
  std::uint64_t lo, hi;  // [lo, hi)
};

struct Counting {
  std::uint64_t entry = 0;
  std::vector<Range> ranges;
  std::string out;
  std::uint64_t executed = 0;        // instructions executed in the ranges so far
  std::vector<std::uint64_t> notes;  // `executed` as each call began
};

// Never destroyed: QEMU calls the exit callback after the plugin's static
// destructors have run.
Counting& g = *new Counting;

bool in_ranges(std::uint64_t pc) {
  for (const Range& r : g.ranges) {
    if (pc >= r.lo && pc < r.hi) return true;
  }
  return false;
}

void on_entry(unsigned int, void* n_insns) {
  g.notes.push_back(g.executed);
  g.executed += reinterpret_cast<std::uintptr_t>(n_insns);
}

void on_translate(qemu_plugin_id_t, struct qemu_plugin_tb* tb) {
  const std::uint64_t pc = qemu_plugin_tb_vaddr(tb);
  if (!in_ranges(pc)) return;
  const std::uint64_t n = qemu_plugin_tb_n_insns(tb);
  if (pc == g.entry) {
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_entry, kQemuPluginCbNoRegs,
                                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(n)));
  } else {
    qemu_plugin_register_vcpu_tb_exec_inline(tb, kQemuPluginInlineAddU64, &g.executed, n);
  }
}

void on_exit(qemu_plugin_id_t, void*) {
  g.notes.push_back(g.executed);
  std::FILE* f = std::fopen(g.out.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "vsi_count_calls: cannot write %s\n", g.out.c_str());
    return;
  }
  const std::size_t n = g.notes.size();
  const bool ok = std::fwrite(g.notes.data(), sizeof(std::uint64_t), n, f) == n;
  if (std::fclose(f) != 0 || !ok)
    std::fprintf(stderr, "vsi_count_calls: writing %s failed\n", g.out.c_str());
}

// A number in C notation (0x... hexadecimal); false unless all of `text` is one.
bool parse_address(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 0);
  return end != text && *end == '\0';
}

bool parse_argument(const char* arg) {
  if (std::strncmp(arg, "entry=", 6) == 0) return parse_address(arg + 6, g.entry);
  if (std::strncmp(arg, "out=", 4) == 0) {
    g.out = arg + 4;
    return !g.out.empty();
  }
  if (std::strncmp(arg, "range=", 6) == 0) {
    std::string text = arg + 6;
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    Range r{};
    text[dash] = '\0';
    if (!parse_address(text.c_str(), r.lo) || !parse_address(text.c_str() + dash + 1, r.hi)) {
      return false;
    }
    g.ranges.push_back(r);
    return r.lo < r.hi;
  }
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                                          const void*, int argc,
                                                                          char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!parse_argument(argv[i])) {
      std::fprintf(stderr, "vsi_count_calls: bad argument '%s'\n", argv[i]);
      return -1;
    }
  }
  if (g.out.empty() || g.ranges.empty() || !in_ranges(g.entry)) {
    std::fprintf(stderr, "vsi_count_calls: needs entry=ADDR inside a range=LO-HI, and out=FILE\n");
    return -1;
  }
  g.notes.reserve(1u << 20);
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
  return 0;
}
