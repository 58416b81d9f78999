/*
 * Reads a whole firmware image into memory and takes symbols, or one object's bytes, out of it.
 * Both public functions follow the same path: read_file loads the file, Bytes wraps it,
 * sections_of checks the ELF header, and symbols_of walks the symbol table. Offsets taken from the
 * image go through Bytes, whose checks throw PilError instead of reading past the end. The header
 * has to be checked first, because the section and symbol layouts used afterwards hold only for
 * 32-bit little-endian files.
 */
#include "host/pil/elf_symbols.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "host/pil/pil_error.h"

namespace vsi::host {
namespace {

constexpr std::size_t kMaxImageBytes = 64u << 20;
constexpr std::uint16_t kExecutable = 2;  // ET_EXEC
constexpr std::uint16_t kArm = 40;        // EM_ARM
constexpr std::uint32_t kSymtab = 2;      // SHT_SYMTAB

// Owns the image's bytes and its path, so that a failed check at any depth can name the file.
class Bytes {
 public:
  Bytes(std::vector<char> data, const std::string& path) : data_(std::move(data)), path_(path) {}
  template <typename T>
  T at(std::size_t offset) const {
    // Written as a subtraction so that a huge offset cannot wrap a sum. With 100 bytes, a 4-byte
    // read at 98 finds 2 left and fails.
    if (offset > data_.size() || data_.size() - offset < sizeof(T)) fail("truncated");
    T value;
    std::memcpy(&value, data_.data() + offset, sizeof value);
    return value;  // the host is little-endian, as the image must be
  }
  // The NUL-terminated string at `offset` within [begin, end).
  std::string string_at(std::size_t begin, std::size_t end, std::size_t offset) const {
    // `offset` counts from `begin`, not from the start of the file. The first two tests come first
    // so that end - begin cannot wrap.
    if (end > data_.size() || begin > end || offset >= end - begin) fail("bad symbol name");
    const char* s = data_.data() + begin + offset;
    const std::size_t room = end - begin - offset;
    // The search stops at the table's end; finding no NUL by then means the name would run into
    // other data.
    const std::size_t n = strnlen(s, room);
    if (n == room) fail("unterminated symbol name");
    return {s, n};
  }
  // `n` bytes at `offset`.
  std::vector<char> bytes_at(std::size_t offset, std::size_t n) const {
    if (offset > data_.size() || data_.size() - offset < n) fail("truncated");
    return {data_.begin() + static_cast<std::ptrdiff_t>(offset),
            data_.begin() + static_cast<std::ptrdiff_t>(offset + n)};
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw PilError("the firmware image '" + path_ + "' is not a usable Arm executable: " + what);
  }

 private:
  std::vector<char> data_;
  std::string path_;
};

// The image's bytes. Opened without blocking and read only when it is a regular file: a FIFO
// or a device named as an image would otherwise hold the caller for ever (this runs in the
// bench's own process, before any supervised child).
std::vector<char> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw PilError("cannot open the firmware image '" + path + "'");
  // Closes the descriptor on every way out, the throws included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0) throw PilError("cannot open the firmware image '" + path + "'");
  if (!S_ISREG(st.st_mode)) {
    throw PilError("the firmware image '" + path + "' is not a regular file");
  }
  std::vector<char> data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PilError("cannot read the firmware image '" + path + "'");
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
    // Tested after each block, so a growing file is stopped too, at most one buffer past the
    // limit.
    if (data.size() > kMaxImageBytes) {
      throw PilError("the firmware image '" + path + "' is larger than 64 MiB");
    }
  }
  return data;
}

constexpr std::uint32_t kNoBits = 8;  // SHT_NOBITS

// The file's section headers: field `field` (a 32-bit word) of section i.
struct Sections {
  // A reference: the Bytes object must outlive its Sections.
  const Bytes& f;
  std::uint32_t offset;
  std::uint16_t entry_size;
  std::uint16_t count;
  std::uint32_t field(std::size_t i, std::size_t at) const {
    // With the table at 1000 and entries of 40 bytes, field 16 of section 2 is read at 1000 + 80 +
    // 16 = 1096.
    return f.at<std::uint32_t>(std::size_t{offset} + i * entry_size + at);
  }
};

Sections sections_of(const Bytes& f) {
  if (f.at<std::uint32_t>(0) != 0x464c457fu) f.fail("no ELF header");
  if (f.at<std::uint8_t>(4) != 1 || f.at<std::uint8_t>(5) != 1) {
    f.fail("not a 32-bit little-endian ELF file");
  }
  if (f.at<std::uint16_t>(16) != kExecutable || f.at<std::uint16_t>(18) != kArm) {
    f.fail("not an Arm executable");
  }
  const Sections sections{f, f.at<std::uint32_t>(32), f.at<std::uint16_t>(46),
                          f.at<std::uint16_t>(48)};
  // 40 bytes is a 32-bit section header. Larger entries are accepted, as entry_size is the stride;
  // smaller ones would let fields run into the next entry.
  if (sections.entry_size < 40) f.fail("bad section header size");
  return sections;
}

std::map<std::string, ElfSymbol> symbols_of(const Bytes& f, const Sections& sections) {
  const std::size_t shnum = sections.count;
  auto section = [&](std::size_t i, std::size_t field) { return sections.field(i, field); };
  std::map<std::string, ElfSymbol> symbols;
  for (std::size_t i = 0; i < shnum; ++i) {
    if (section(i, 4) != kSymtab) continue;
    const std::size_t offset = section(i, 16), size = section(i, 20), link = section(i, 24);
    // The link is an index from the file, so it is checked before it selects the string table.
    if (link >= shnum) f.fail("bad string table of the symbol table");
    const std::size_t str_begin = section(link, 16);
    const std::size_t str_end = str_begin + std::size_t{section(link, 20)};
    // A symbol takes 16 bytes and an incomplete last one is ignored: a size of 40 gives two
    // symbols.
    for (std::size_t s = offset; s + 16 <= offset + size; s += 16) {
      const std::uint32_t name = f.at<std::uint32_t>(s);
      if (name == 0) continue;
      // When a name occurs twice, the later entry replaces the earlier one.
      symbols[f.string_at(str_begin, str_end, name)] =
          ElfSymbol{f.at<std::uint32_t>(s + 4), f.at<std::uint32_t>(s + 8)};
    }
    // The first symbol table found is the only one used.
    return symbols;
  }
  f.fail("no symbol table");
}

}  // namespace

std::map<std::string, ElfSymbol> read_elf_symbols(const std::string& path) {
  const Bytes f(read_file(path), path);
  return symbols_of(f, sections_of(f));
}

std::optional<std::vector<char>> read_elf_object(const std::string& path, const std::string& name) {
  const Bytes f(read_file(path), path);
  const Sections sections = sections_of(f);
  const std::map<std::string, ElfSymbol> symbols = symbols_of(f, sections);
  const auto found = symbols.find(name);
  if (found == symbols.end()) return std::nullopt;
  const ElfSymbol& sym = found->second;
  for (std::size_t i = 0; i < sections.count; ++i) {
    // Such a section takes memory but has no bytes in the file, so a symbol that lies only there
    // ends at the fail below.
    if (sections.field(i, 4) == kNoBits) continue;
    // 64-bit sums, so an address near the top of the 32-bit range cannot wrap and seem to fit.
    const std::uint64_t addr = sections.field(i, 12), size = sections.field(i, 20);
    if (sym.value < addr || std::uint64_t{sym.value} + sym.size > addr + size) continue;
    // Moves from address to file offset: for a section at address 0x8000 and offset 0x100, a
    // symbol at 0x8010 is read from 0x110.
    return f.bytes_at(std::size_t{sections.field(i, 16)} + (sym.value - addr), sym.size);
  }
  f.fail("the symbol " + name + " lies in no section with contents");
}

}  // namespace vsi::host
