#include "host/loader/private_module.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#include <system_error>
#else
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#endif

#include <cstdint>
#include <utility>

namespace vsi::host {
namespace {

std::string too_large(const std::string& src) {
  return "block library '" + src + "' is larger than " + std::to_string(kMaxLibraryBytes) +
         " bytes (" + std::to_string(kMaxLibraryBytes >> 20) + " MiB), too large for a block";
}

#if defined(_WIN32)

// Copies `src` into a new file in the temporary folder; returns its path.
// Only a regular file of at most kMaxLibraryBytes is copied.
std::string copy_to_temp(const std::string& src) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(src, ec);
  if (!std::filesystem::exists(st)) {
    throw LoadError("cannot open block library '" + src + "': no such file");
  }
  if (!std::filesystem::is_regular_file(st)) {
    throw LoadError("block library '" + src + "' is not a regular file");
  }
  if (std::filesystem::file_size(src, ec) > kMaxLibraryBytes && !ec) {
    throw LoadError(too_large(src));
  }
  char dir[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n > MAX_PATH || GetTempFileNameA(dir, "vsi", 0, name) == 0) {
    throw LoadError("cannot create a private copy of '" + src + "' in the temporary folder");
  }
  if (CopyFileA(src.c_str(), name, FALSE) == 0) {
    const std::string code = std::to_string(GetLastError());
    DeleteFileA(name);
    throw LoadError("cannot copy block library '" + src + "' (error " + code + ")");
  }
  return name;
}

void remove_copy(const std::string& copy) {
  DeleteFileA(copy.c_str());
}

#else

std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

// Copies `src` into a new file in the temporary directory, at most kMaxLibraryBytes of it;
// returns its path.
std::string copy_to_temp(const std::string& src) {
  // Only a regular file is opened at all (a FIFO would block the open, a device would be read
  // for ever); the type is checked again on the descriptor, which is opened without blocking.
  struct stat before {};
  if (::stat(src.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    throw LoadError("block library '" + src + "' is not a regular file");
  }
  const int in = ::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    throw LoadError("cannot open block library '" + src + "': " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    throw LoadError("block library '" + src + "' is not a regular file");
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxLibraryBytes) {
    ::close(in);
    throw LoadError(too_large(src));
  }
  std::string tmpl = temp_dir() + "/vsi-block-XXXXXX.so";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int out = ::mkstemps(name.data(), 3);
  if (out < 0) {
    const std::string why = std::strerror(errno);
    ::close(in);
    throw LoadError("cannot create a private copy of '" + src + "' in " + temp_dir() + ": " + why);
  }
  const std::string dst(name.data());
  char buf[1 << 16];
  bool ok = true;
  bool grew = false;  // the file grew past the cap while it was copied
  std::uintmax_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    copied += static_cast<std::uintmax_t>(n);
    if (copied > kMaxLibraryBytes) {
      ok = false;
      grew = true;
      break;
    }
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  const std::string why = ok ? "" : std::strerror(errno);
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
  }
  if (!ok) {
    ::unlink(dst.c_str());
    if (grew) throw LoadError(too_large(src));
    throw LoadError("cannot copy block library '" + src + "': " + why);
  }
  return dst;
}

// The dynamic loader maps a library's segments as its program headers
// describe them, without checking that the file is long enough: touching a
// segment that lies past the end of a truncated file then kills the process
// with SIGBUS. So check the headers of a 64-bit ELF file against its size
// first; anything else (not ELF, another class) is left to dlopen to reject.
void check_elf_extent(const std::string& copy, const std::string& shown) {
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  Elf64_Ehdr eh{};
  const bool have_header =
      ::fstat(fd, &st) == 0 && ::pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) &&
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64;
  if (!have_header) {
    ::close(fd);
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto damaged = [&](const std::string& what) {
    ::close(fd);
    throw LoadError("'" + shown + "' is not a loadable library: truncated or damaged (" + what +
                    ", the file has " + std::to_string(size) + " bytes)");
  };
  // Offset + length within the file, without overflow.
  auto within = [&](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  if (eh.e_phentsize != sizeof(Elf64_Phdr) ||
      !within(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr))) {
    damaged("its program headers lie beyond the end of the file");
  }
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    if (::pread(fd, &ph, sizeof ph, static_cast<off_t>(eh.e_phoff + i * sizeof ph)) !=
        static_cast<ssize_t>(sizeof ph)) {
      damaged("cannot read program header " + std::to_string(i));
    }
    if (!within(ph.p_offset, ph.p_filesz)) {
      damaged("segment " + std::to_string(i) + " needs bytes up to " +
              std::to_string(ph.p_offset + ph.p_filesz));
    }
  }
  ::close(fd);
}

void remove_copy(const std::string& copy) {
  ::unlink(copy.c_str());
}

#endif

}  // namespace

PrivateModule::PrivateModule(const std::string& library_path) : PrivateModule(library_path, true) {}

PrivateModule::PrivateModule(const std::string& library_path, bool needs_simuser)
    : source_(library_path) {
  const std::string copy = copy_to_temp(library_path);
  try {
#if !defined(_WIN32)
    check_elf_extent(copy, library_path);
#endif
    library_ = SharedLibrary(copy, library_path);
    entry_ = needs_simuser ? library_.required<SimuserFn>("simuser")
                           : library_.function<SimuserFn>("simuser");
  } catch (...) {
    library_ = SharedLibrary();
    remove_copy(copy);
    throw;
  }
  entry_symbol_ = library_.address("simuser");
#if defined(_WIN32)
  copy_ = copy;  // removed once the library is unloaded
#else
  remove_copy(copy);  // the mapping stays valid; nothing is left on disk
#endif
}

void PrivateModule::unload() noexcept {
  library_ = SharedLibrary();
  if (!copy_.empty()) remove_copy(std::exchange(copy_, {}));
  entry_ = nullptr;
  entry_symbol_ = nullptr;
}

PrivateModule::~PrivateModule() {
  unload();
}

PrivateModule::PrivateModule(PrivateModule&& other) noexcept
    : source_(std::move(other.source_)),
      library_(std::move(other.library_)),
      copy_(std::exchange(other.copy_, {})),
      entry_(std::exchange(other.entry_, nullptr)),
      entry_symbol_(std::exchange(other.entry_symbol_, nullptr)) {}

PrivateModule& PrivateModule::operator=(PrivateModule&& other) noexcept {
  if (this != &other) {
    unload();
    source_ = std::move(other.source_);
    library_ = std::move(other.library_);
    copy_ = std::exchange(other.copy_, {});
    entry_ = std::exchange(other.entry_, nullptr);
    entry_symbol_ = std::exchange(other.entry_symbol_, nullptr);
  }
  return *this;
}

}  // namespace vsi::host
