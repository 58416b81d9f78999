// What QEMU, and so the firmware image it runs, may touch on the host.
//
// The firmware calls the bench through semihosting, which QEMU serves by
// host file I/O on any path the guest names (and SYS_SYSTEM runs a host
// command). The image is the user's file and untrusted, so QEMU runs
// confined by the kernel's Landlock: of the whole file system it may
// execute only its own binary and the ELF interpreter, read only the
// installed system libraries (the folders of lib/ under / and /usr, and
// /etc/ld.so.cache), the image and the files named in `read`, and read and
// write only the files named in `read_write` (the call channel's FIFOs, the
// counting plugin's output). It may create, remove or rename nothing, open
// no TCP connection (Landlock ABI 4 and later) and signal no process
// outside itself (ABI 6 and later). QEMU's own seccomp sandbox (`-sandbox
// on,spawn=deny,...`, sandbox_options()) stops it starting any process.
//
// A Confinement is made in the parent (it opens the paths it grants);
// apply() is the child's part between fork and exec: two system calls,
// safe in the child of a threaded process.
#pragma once

#include <string>
#include <vector>

namespace vsi::host {

struct ConfinementPaths {
  std::string program;                  // QEMU's binary (an absolute path)
  std::vector<std::string> read;        // files QEMU may read (the image, a plugin)
  std::vector<std::string> read_write;  // files QEMU may read and write
};

class Confinement {
 public:
  // Throws PilError when the kernel has no Landlock or a path cannot be
  // granted: an image is never run unconfined.
  explicit Confinement(const ConfinementPaths& paths);
  ~Confinement();
  Confinement(const Confinement&) = delete;
  Confinement& operator=(const Confinement&) = delete;

  // In the child, before exec: no new privileges, then the ruleset. False
  // (errno set) if the kernel refused.
  bool apply() const;

 private:
  int ruleset_ = -1;
};

// QEMU's options of its own seccomp sandbox: no process started, no
// privileges gained, no obsolete system calls, no scheduling or resource
// changes.
std::vector<std::string> sandbox_options();

// The ELF interpreter an executable names (PT_INTERP), or "" when it names
// none (a static executable) or cannot be read.
std::string elf_interpreter(const std::string& executable);

}  // namespace vsi::host
