/*
 * Holds an exclusive, non-blocking flock on a lock file beside the rows file from constructor to
 * destructor. The constructor opens, locks, then checks the path still names that file, retrying
 * if not, and only then writes its pid, which a refused process reads for its error.
 */
#include "bench/sweep/rows_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bench/errors/errors.h"
#include "bench/output/output_file.h"
#include "bench/text/printable.h"

namespace vsi::bench {
namespace {

// Yields "?" unless digits remain after trimming, as when the holder has locked but not yet
// written its pid.
std::string holder_of(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  std::string pid(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.find_first_not_of("0123456789") == std::string::npos && !pid.empty() ? pid : "?";
}

}  // namespace

RowsLock::RowsLock(const std::string& rows_path, const std::string& shown_folder)
    : path_(rows_path + ".lock") {
  // The lock file a holder removes as it ends may be the one just opened
  // here: the lock counts only on the file that is still at the path.
  for (;;) {
    // No O_TRUNC: opening happens before locking, so truncating would erase a current holder's
    // pid.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
      throw OutputError(
          fmt::format("cannot write '{}': {}", printable_name(path_), std::strerror(errno)));
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, since holder_of() and close() may overwrite errno.
      const int err = errno;
      const std::string holder = holder_of(fd_);
      close(fd_);
      fd_ = -1;
      if (err != EWOULDBLOCK) {
        throw OutputError(
            fmt::format("cannot lock '{}': {}", printable_name(path_), std::strerror(err)));
      }
      throw BadInput(fmt::format(
          "the output folder '{}' is in use by another sweep (process {}) writing the same "
          "rows; wait for it to end or choose another --out",
          printable_name(shown_folder), holder));
    }
    struct stat held {
    }, now{};
    if (fstat(fd_, &held) == 0 && stat(path_.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      break;
    }
    close(fd_);
    fd_ = -1;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Truncated first, or "99\n" written over "12345\n" would leave "99\n45\n".
  if (ftruncate(fd_, 0) != 0 ||
      pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int err = errno;
    // The destructor does not run when the constructor throws.
    unlink(path_.c_str());
    close(fd_);
    throw OutputError(
        fmt::format("cannot write '{}': {}", printable_name(path_), std::strerror(err)));
  }
}

RowsLock::~RowsLock() {
  // Unlinked while still locked; after close() the path could name a file another process has
  // locked.
  unlink(path_.c_str());
  close(fd_);
}

}  // namespace vsi::bench
