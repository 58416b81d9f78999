/*
 * Reads a whole firmware image into memory and extracts the names, addresses and sizes from its
 * symbol table. read_file loads the bytes, and Bytes then serves as the bounds-checked view
 * through which read_elf_symbols takes its values. The header checks come first, because the fixed
 * offsets used afterwards hold only for a 32-bit little-endian ELF file. A failed check ends in a
 * PilError, so no partial map is returned.
 */
#include "host/pil/elf_symbols.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/pil/pil_error.h"

namespace vsi::host {
namespace {

constexpr std::size_t kMaxImageBytes = 64u << 20;
constexpr std::uint16_t kExecutable = 2;  // ET_EXEC
constexpr std::uint16_t kArm = 40;        // EM_ARM
constexpr std::uint32_t kSymtab = 2;      // SHT_SYMTAB

class Bytes {
 public:
  Bytes(std::vector<char> data, const std::string& path) : data_(std::move(data)), path_(path) {}
  template <typename T>
  T at(std::size_t offset) const {
    // Compared by subtraction because offset + sizeof(T) could wrap; the first test keeps the
    // subtraction from going below zero.
    if (offset > data_.size() || data_.size() - offset < sizeof(T)) fail("truncated");
    T value;
    std::memcpy(&value, data_.data() + offset, sizeof value);
    return value;  // the host is little-endian, as the image must be
  }
  // The NUL-terminated string at `offset` within [begin, end).
  std::string string_at(std::size_t begin, std::size_t end, std::size_t offset) const {
    // begin > end is tested before end - begin is computed, and the last test leaves at least one
    // byte of room for the string.
    if (end > data_.size() || begin > end || offset >= end - begin) fail("bad symbol name");
    const char* s = data_.data() + begin + offset;
    const std::size_t room = end - begin - offset;
    const std::size_t n = strnlen(s, room);
    if (n == room) fail("unterminated symbol name");
    return {s, n};
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw PilError("the firmware image '" + path_ + "' is not a usable Arm executable: " + what);
  }

 private:
  std::vector<char> data_;
  std::string path_;
};

std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PilError("cannot open the firmware image '" + path + "'");
  std::vector<char> data;
  char buffer[65536];
  // The last, short read sets the stream's fail state but still delivers bytes, so gcount() keeps
  // the loop going for them: 70000 bytes arrive as 65536 and then 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.insert(data.end(), buffer, buffer + in.gcount());
    // Tested after each chunk, so an endless or huge input is dropped at most one buffer past the
    // cap.
    if (data.size() > kMaxImageBytes) {
      throw PilError("the firmware image '" + path + "' is larger than 64 MiB");
    }
  }
  return data;
}

}  // namespace

std::map<std::string, ElfSymbol> read_elf_symbols(const std::string& path) {
  const Bytes f(read_file(path), path);
  if (f.at<std::uint32_t>(0) != 0x464c457fu) f.fail("no ELF header");
  if (f.at<std::uint8_t>(4) != 1 || f.at<std::uint8_t>(5) != 1) {
    f.fail("not a 32-bit little-endian ELF file");
  }
  if (f.at<std::uint16_t>(16) != kExecutable || f.at<std::uint16_t>(18) != kArm) {
    f.fail("not an Arm executable");
  }
  const std::uint32_t shoff = f.at<std::uint32_t>(32);
  const std::uint16_t shentsize = f.at<std::uint16_t>(46);
  const std::uint16_t shnum = f.at<std::uint16_t>(48);
  // 40 bytes is the size of a 32-bit section header. Larger entries are accepted, since the stride
  // below is shentsize and only the known fields are read.
  if (shentsize < 40) f.fail("bad section header size");
  auto section = [&](std::size_t i, std::size_t field) {
    return f.at<std::uint32_t>(std::size_t{shoff} + i * shentsize + field);
  };
  std::map<std::string, ElfSymbol> symbols;
  for (std::size_t i = 0; i < shnum; ++i) {
    // The field offsets are those of a 32-bit section header: 4 is the type, 16 the file offset,
    // 20 the size and 24 the link, here the index of the string table.
    if (section(i, 4) != kSymtab) continue;
    const std::size_t offset = section(i, 16), size = section(i, 20), link = section(i, 24);
    if (link >= shnum) f.fail("bad string table of the symbol table");
    const std::size_t str_begin = section(link, 16);
    const std::size_t str_end = str_begin + std::size_t{section(link, 20)};
    // An entry takes 16 bytes, with the name at 0, the value at 4 and the size at 8; a shorter
    // remainder at the end is ignored.
    for (std::size_t s = offset; s + 16 <= offset + size; s += 16) {
      const std::uint32_t name = f.at<std::uint32_t>(s);
      if (name == 0) continue;
      // A repeated name keeps its last entry. ELF puts local symbols before global ones, so a
      // global symbol wins over a local one of the same name.
      symbols[f.string_at(str_begin, str_end, name)] =
          ElfSymbol{f.at<std::uint32_t>(s + 4), f.at<std::uint32_t>(s + 8)};
    }
    return symbols;
  }
  f.fail("no symbol table");
}

}  // namespace vsi::host
