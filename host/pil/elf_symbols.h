// The symbol table of a 32-bit little-endian Arm ELF executable (a firmware
// image), read with every offset and size checked against the file: the
// image is the user's file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vsi::host {

struct ElfSymbol {
  std::uint32_t value = 0;  // address (a Thumb function's has bit 0 set)
  std::uint32_t size = 0;   // bytes
};

// The image's symbols by name. Throws PilError naming the file and what is
// wrong with it (not an Arm executable, truncated, no symbol table).
std::map<std::string, ElfSymbol> read_elf_symbols(const std::string& path);

// The bytes of the data object `name` as the image's file holds them (an
// initialised constant, say), or none when the image has no such symbol.
// Throws PilError as read_elf_symbols does, and when the symbol's bytes lie
// in no section of the file.
std::optional<std::vector<char>> read_elf_object(const std::string& path, const std::string& name);

}  // namespace vsi::host
