#include "host/loader/private_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace vsi::host {
namespace {

std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

std::string too_large(const std::string& src) {
  return "block library '" + src + "' is larger than " + std::to_string(kMaxLibraryBytes) +
         " bytes (" + std::to_string(kMaxLibraryBytes >> 20) + " MiB), too large for a block";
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

}  // namespace

PrivateModule::PrivateModule(const std::string& library_path) : PrivateModule(library_path, true) {}

PrivateModule::PrivateModule(const std::string& library_path, bool needs_simuser)
    : source_(library_path) {
  const std::string copy = copy_to_temp(library_path);
  try {
    check_elf_extent(copy, library_path);
  } catch (...) {
    ::unlink(copy.c_str());
    throw;
  }
  handle_ = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* err = handle_ == nullptr ? ::dlerror() : nullptr;
  ::unlink(copy.c_str());  // the mapping stays valid; nothing is left on disk
  if (handle_ == nullptr) {
    std::string why = err != nullptr ? err : "unknown error";
    // dlerror names the temporary copy; name the user's file instead.
    if (const auto pos = why.find(copy); pos != std::string::npos) {
      why.replace(pos, copy.size(), library_path);
    }
    throw LoadError("'" + library_path + "' is not a loadable library: " + why);
  }
  ::dlerror();
  void* sym = ::dlsym(handle_, "simuser");
  if (sym == nullptr && !needs_simuser) return;
  if (sym == nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
    throw LoadError("library '" + library_path + "' does not export simuser");
  }
  entry_symbol_ = sym;
  entry_ = reinterpret_cast<SimuserFn>(sym);
}

void* PrivateModule::symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

PrivateModule::~PrivateModule() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
  }
}

PrivateModule::PrivateModule(PrivateModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      entry_symbol_(std::exchange(other.entry_symbol_, nullptr)),
      source_(std::move(other.source_)) {}

PrivateModule& PrivateModule::operator=(PrivateModule&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
    entry_symbol_ = std::exchange(other.entry_symbol_, nullptr);
    source_ = std::move(other.source_);
  }
  return *this;
}

}  // namespace vsi::host
