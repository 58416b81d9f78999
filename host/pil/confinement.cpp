/*
 * Builds a Landlock ruleset in the parent and applies it in the child that becomes QEMU. The
 * constructor asks the kernel for its ABI version, declares every right that version can restrict,
 * then adds one rule per path that stays reachable; a right that is declared but not granted by a
 * rule is denied. The open ruleset descriptor is the only state, and apply() does no more than
 * hand it to the kernel. elf_interpreter finds the loader that the program's own rule does not
 * cover.
 */
#include "host/pil/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/pil/pil_error.h"

namespace vsi::host {
namespace {

// Landlock's access rights by the ABI version that brought them (Debian
// 12's kernel headers know only the first two versions).
constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
// Bits 0 to 12, the thirteen rights of the first ABI.
constexpr std::uint64_t kFsV1 = (1ULL << 13) - 1;  // execute ... make_sym
constexpr std::uint64_t kRefer = 1ULL << 13;       // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;    // ABI 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;    // ABI 5
constexpr std::uint64_t kNetBindConnectTcp = 3;    // ABI 4
constexpr std::uint64_t kScopeUnixSignal = 3;      // ABI 6: abstract unix sockets, signals

// The ruleset's attributes as the newest ABI lays them out; the kernel
// reads as many bytes as it is given.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

// Packed to 12 bytes, as the kernel declares it; natural alignment would pad it to 16.
struct PathBeneath {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
} __attribute__((packed));

// With the version flag, a null attribute and size 0, the call makes no ruleset but returns the
// ABI version, or -1 with errno set.
long landlock_abi() {
  return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

// The kernel refuses a ruleset that names a right it does not know, so each right is added only
// from the ABI that brought it.
std::uint64_t handled_fs(long abi) {
  std::uint64_t fs = kFsV1;
  if (abi >= 2) fs |= kRefer;
  if (abi >= 3) fs |= kTruncate;
  if (abi >= 5) fs |= kIoctlDev;
  return fs;
}

// The installed libraries QEMU and its ELF interpreter load.
std::vector<std::string> library_folders() {
  std::vector<std::string> found;
  for (const char* p : {"/lib", "/lib64", "/lib32", "/libx32", "/usr/lib", "/usr/lib64",
                        "/usr/lib32", "/usr/libx32"}) {
    // stat follows links, so a /lib that links to /usr/lib counts as a folder. Absent folders are
    // skipped because add_rule throws on a path it cannot open.
    struct stat st {};
    if (stat(p, &st) == 0 && S_ISDIR(st.st_mode)) found.emplace_back(p);
  }
  return found;
}

void add_rule(int ruleset, const std::string& path, std::uint64_t access) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    throw PilError("cannot confine QEMU: cannot open " + path + ": " + std::strerror(errno));
  }
  const PathBeneath rule{access, fd};
  const long r = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  close(fd);
  if (r != 0) {
    throw PilError("cannot confine QEMU: the kernel refused a rule for " + path + ": " +
                   std::strerror(err));
  }
}

}  // namespace

Confinement::Confinement(const ConfinementPaths& paths) {
  const long abi = landlock_abi();
  if (abi < 1) {
    throw PilError(
        "this system cannot confine QEMU (the kernel's Landlock is not available: " +
        std::string(std::strerror(errno)) +
        "); processor-in-the-loop runs need it so that a firmware image cannot reach the "
        "host's files");
  }
  const std::uint64_t fs = handled_fs(abi);
  const RulesetAttr attr{fs, abi >= 4 ? kNetBindConnectTcp : 0, abi >= 6 ? kScopeUnixSignal : 0};
  // The size ends at the last field this ABI knows: 8 bytes before ABI 4, 16 for ABI 4 and 5, 24
  // from ABI 6.
  const std::size_t size = abi >= 6   ? sizeof attr
                           : abi >= 4 ? offsetof(RulesetAttr, scoped)
                                      : offsetof(RulesetAttr, handled_access_net);
  ruleset_ = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset_ < 0) {
    throw PilError("cannot confine QEMU: the kernel refused a Landlock ruleset: " +
                   std::string(std::strerror(errno)));
  }
  // A constructor that throws gets no destructor call, so the ruleset has to be closed here.
  try {
    add_rule(ruleset_, paths.program, kExecute | kReadFile);
    // The interpreter needs a rule of its own: the library folders below are granted for reading,
    // not for execution.
    const std::string interpreter = elf_interpreter(paths.program);
    if (!interpreter.empty()) add_rule(ruleset_, interpreter, kExecute | kReadFile);
    for (const std::string& folder : library_folders()) {
      add_rule(ruleset_, folder, kReadFile | kReadDir);
    }
    if (access("/etc/ld.so.cache", R_OK) == 0) add_rule(ruleset_, "/etc/ld.so.cache", kReadFile);
    for (const std::string& file : paths.read) add_rule(ruleset_, file, kReadFile);
    for (const std::string& file : paths.read_write) {
      // The mask drops kTruncate before ABI 3, since a rule may grant only rights that the ruleset
      // handles.
      add_rule(ruleset_, file, (kReadFile | kWriteFile | kTruncate) & fs);
    }
  } catch (...) {
    close(ruleset_);
    throw;
  }
}

Confinement::~Confinement() {
  if (ruleset_ >= 0) close(ruleset_);
}

bool Confinement::apply() const {
  // The order matters: without no_new_privs an unprivileged process may not restrict itself. The
  // && keeps the errno of the first call that fails.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_landlock_restrict_self, ruleset_, 0) == 0;
}

std::vector<std::string> sandbox_options() {
  return {"-sandbox", "on,obsolete=deny,elevateprivileges=deny,spawn=deny,resourcecontrol=deny"};
}

std::string elf_interpreter(const std::string& executable) {
  std::ifstream in(executable, std::ios::binary);
  std::vector<unsigned char> head(4096);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  // Joins `bytes` bytes at `at`, lowest first: 34 12 (hex) gives 0x1234. It checks no bounds, so
  // callers compare with head.size() beforehand.
  auto u = [&](std::size_t at, std::size_t bytes) -> std::uint64_t {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v |= std::uint64_t{head[at + i]} << (8 * i);
    return v;
  };
  // 64 bytes hold the ELF header of either class, so the header fields read below lie within head.
  if (head.size() < 64 ||
      std::memcmp(head.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      head[5] != 1) {
    return "";  // not a little-endian ELF file
  }
  const bool wide = head[4] == 2;
  const std::uint64_t phoff = wide ? u(32, 8) : u(28, 4);
  const std::uint64_t phentsize = wide ? u(54, 2) : u(42, 2);
  const std::uint64_t phnum = wide ? u(56, 2) : u(44, 2);
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint64_t at = phoff + i * phentsize;
    // Only program headers within the first 4096 bytes are examined; one reaching past them ends
    // the search with "".
    if (at + (wide ? 56 : 32) > head.size()) return "";
    if (u(at, 4) != 3) continue;  // PT_INTERP
    const std::uint64_t offset = wide ? u(at + 8, 8) : u(at + 4, 4);
    const std::uint64_t length = wide ? u(at + 32, 8) : u(at + 16, 4);
    std::string name(length, '\0');
    // Reading a file shorter than 4096 bytes leaves the stream failed, and the seek would then do
    // nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(name.data(), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(in.gcount()) != length) return "";
    // The stored name includes its closing NUL, which must not become part of the path.
    name.resize(strnlen(name.c_str(), name.size()));
    std::error_code ec;
    // Links are resolved, so the rule is made for the real file; a name that does not resolve
    // gives "".
    const std::filesystem::path real = std::filesystem::canonical(name, ec);
    return ec ? "" : real.string();
  }
  return "";
}

}  // namespace vsi::host
