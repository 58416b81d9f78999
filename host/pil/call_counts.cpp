/*
 * Turns a firmware image's linker symbols into the address ranges the counting plugin watches, and
 * the plugin's output back into instructions per call. block_layout checks the symbols and fills
 * the layout that count_plugin_options writes into QEMU's arguments; after the run,
 * read_call_counts reads the file named there. No state is kept between these steps, so the caller
 * carries the layout and the path along.
 */
#include "host/pil/call_counts.h"

#include <cstdio>
#include <cstring>

#include "host/pil/pil_block.h"
#include "host/pil/pil_error.h"

namespace vsi::host {
namespace {

std::uint32_t address(const std::map<std::string, ElfSymbol>& symbols, const std::string& name,
                      const std::string& image) {
  const auto it = symbols.find(name);
  if (it == symbols.end()) {
    throw PilError("the firmware image '" + image + "' has no symbol " + name +
                   ": it is not the block's firmware");
  }
  return it->second.value;
}

AddressRange range(const std::map<std::string, ElfSymbol>& symbols, const std::string& stem,
                   const std::string& image) {
  const AddressRange r{address(symbols, stem + "_start", image),
                       address(symbols, stem + "_end", image)};
  // Equal bounds pass, since an empty range is valid (an image may need no helpers).
  if (r.hi < r.lo)
    throw PilError("the firmware image '" + image + "': " + stem + " ends before it starts");
  return r;
}

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

}  // namespace

BlockLayout block_layout(const std::map<std::string, ElfSymbol>& symbols,
                         const std::string& image) {
  BlockLayout layout;
  // Bit 0 only marks Thumb code; the instruction itself is at the even address, so 0x8001 becomes
  // 0x8000.
  layout.entry = address(symbols, "simuser", image) & ~1u;
  layout.code = range(symbols, "__block_text", image);
  layout.helpers = range(symbols, "__helpers_text", image);
  layout.data = range(symbols, "__block_data", image);
  layout.bss = range(symbols, "__block_bss", image);
  // hi is exclusive: an entry equal to it is refused, and so is every entry when the code range is
  // empty.
  if (layout.entry < layout.code.lo || layout.entry >= layout.code.hi) {
    throw PilError("the firmware image '" + image + "': simuser lies outside the block's code");
  }
  return layout;
}

std::vector<std::string> count_plugin_options(const std::string& plugin, const BlockLayout& layout,
                                              const std::string& out_file) {
  std::string arg = qemu_option_value(plugin) + ",entry=" + hex(layout.entry) +
                    ",range=" + hex(layout.code.lo) + "-" + hex(layout.code.hi);
  if (layout.helpers.bytes() > 0) {
    arg += ",range=" + hex(layout.helpers.lo) + "-" + hex(layout.helpers.hi);
  }
  arg += ",out=" + qemu_option_value(out_file);
  return {"-plugin", arg};
}

std::vector<std::uint64_t> read_call_counts(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw PilError("the counting plugin wrote no counts (" + path + ")");
  std::vector<std::uint64_t> notes;
  std::uint64_t v;
  while (std::fread(&v, sizeof v, 1, f) == 1) notes.push_back(v);
  const bool partial = std::fgetc(f) != EOF;
  std::fclose(f);
  if (partial || notes.empty())
    throw PilError("the counting plugin's counts are malformed (" + path + ")");
  std::vector<std::uint64_t> counts;
  // The notes are running totals, and a call is the difference of two neighbours: 100, 150, 230
  // give 50 and 80. A single note gives an empty result. A falling total is refused before the
  // unsigned subtraction can wrap.
  for (std::size_t i = 1; i < notes.size(); ++i) {
    if (notes[i] < notes[i - 1]) throw PilError("the counting plugin's counts are malformed");
    counts.push_back(notes[i] - notes[i - 1]);
  }
  return counts;
}

}  // namespace vsi::host
