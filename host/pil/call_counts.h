// Instructions per call of the block on a PIL target, counted by QEMU's TCG
// plugin (firmware/profile/count_calls.cpp): where the block's code lies in
// the image, the plugin's arguments, and the counts it writes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/pil/elf_symbols.h"

namespace vsi::host {

struct AddressRange {
  std::uint32_t lo = 0, hi = 0;  // [lo, hi)
  std::uint32_t bytes() const { return hi - lo; }
};

// Where the block lies in a firmware image (its linker script's symbols).
struct BlockLayout {
  std::uint32_t entry = 0;  // simuser's first instruction (the Thumb bit cleared)
  AddressRange code;        // the block's own code and constants
  AddressRange helpers;     // the compiler's helpers (soft-float arithmetic); may be empty
  AddressRange data;        // the block's record (initialised data)
  AddressRange bss;         // the block's zeroed data
};

// Throws PilError when a symbol is missing or the ranges do not make sense.
BlockLayout block_layout(const std::map<std::string, ElfSymbol>& symbols, const std::string& image);

// QEMU's options that load the counting plugin at `plugin`, counting the
// instructions executed in the block's code and helpers; the counts go to
// `out_file` (relative to QEMU's folder).
std::vector<std::string> count_plugin_options(const std::string& plugin, const BlockLayout& layout,
                                              const std::string& out_file);

// The instructions of each call from the plugin's file. Throws PilError if
// the file is missing or malformed.
std::vector<std::uint64_t> read_call_counts(const std::string& path);

}  // namespace vsi::host
