#include "bench/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vsi::bench::files {
namespace {

// What a file of this type is, for a message that says why it cannot be read.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::string named(std::string_view what, const std::string& path) {
  return std::string(what) + " '" + path + "'";
}

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

InputFile read_input_file(const std::string& path, std::string_view what,
                          std::uintmax_t max_bytes) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    throw InputFileError("cannot read " + named(what, path) + ": " + std::strerror(errno));
  }
  if (!S_ISREG(before.st_mode)) {
    throw InputFileError(named(what, path) + " is " + kind_of(before.st_mode) +
                         ", not a regular file");
  }
  if (static_cast<std::uintmax_t>(before.st_size) > max_bytes) {
    throw InputFileError(named(what, path) + " is larger than " + std::to_string(max_bytes) +
                         " bytes");
  }
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) {
    throw InputFileError("cannot read " + named(what, path) + ": " + std::strerror(errno));
  }
  struct stat opened {};
  if (::fstat(f.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino) {
    throw InputFileError(named(what, path) + " changed while it was opened");
  }
  InputFile file{path, {opened.st_dev, opened.st_ino}, {}};
  // Read to the end rather than to the size seen: a file that grows is still capped.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw InputFileError("cannot read " + named(what, path) + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    if (file.text.size() + static_cast<std::size_t>(n) > max_bytes) {
      throw InputFileError(named(what, path) + " is larger than " + std::to_string(max_bytes) +
                           " bytes");
    }
    file.text.append(buf, static_cast<std::size_t>(n));
  }
  return file;
}

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace vsi::bench::files
