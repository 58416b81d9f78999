#include "bench/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

namespace {

// Opens the regular file at `path` for reading: its type checked before opening and again on
// the descriptor, opened without blocking. Returns the descriptor; `st` is its status.
int open_checked(const std::string& path, std::string_view what, struct stat& st) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    throw InputFileError("cannot read " + named(what, path) + ": " + std::strerror(errno));
  }
  if (!S_ISREG(before.st_mode)) {
    throw InputFileError(named(what, path) + " is " + kind_of(before.st_mode) +
                         ", not a regular file");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    throw InputFileError("cannot read " + named(what, path) + ": " + std::strerror(errno));
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
      st.st_ino != before.st_ino) {
    ::close(fd);
    throw InputFileError(named(what, path) + " changed while it was opened");
  }
  return fd;
}

std::string too_large(std::string_view what, const std::string& path, std::uintmax_t max_bytes) {
  return named(what, path) + " is larger than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

InputFile read_input_file(const std::string& path, std::string_view what,
                          std::uintmax_t max_bytes) {
  struct stat st {};
  Fd f{open_checked(path, what, st)};
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    throw InputFileError(too_large(what, path, max_bytes));
  }
  InputFile file{path, {st.st_dev, st.st_ino}, {}};
  file.text.reserve(static_cast<std::size_t>(st.st_size));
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
      throw InputFileError(too_large(what, path, max_bytes));
    }
    file.text.append(buf, static_cast<std::size_t>(n));
  }
  return file;
}

// Reads the descriptor in blocks of 64 KiB.
class InputStream::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd) {}
  ~Buffer() override { ::close(fd_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n = 0;
    do {
      n = ::read(fd_, data_, sizeof data_);
    } while (n < 0 && errno == EINTR);
    // A read error must not pass for the end of the file: the stream turns this into badbit.
    if (n < 0) throw std::runtime_error(std::strerror(errno));
    if (n == 0) return traits_type::eof();
    setg(data_, data_, data_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  char data_[65536];
};

InputStream::InputStream(const std::string& path, std::string_view what) : std::istream(nullptr) {
  struct stat st {};
  const int fd = open_checked(path, what, st);
  buf_ = std::make_unique<Buffer>(fd);
  id_ = {st.st_dev, st.st_ino};
  rdbuf(buf_.get());
}

InputStream::~InputStream() = default;

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace vsi::bench::files
