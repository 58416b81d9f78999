#include "bench/output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vsi::bench {
namespace {

// The process's file mode mask, read once: reading it means setting it, and
// runs in other threads must never see it changed.
mode_t process_umask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_.empty()) throw OutputError("output file name is empty");
  const auto slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string tmpl =
      (slash == std::string::npos ? std::string() : dir) + "." + base + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw OutputError("cannot write '" + path_ + "': it is a directory");
    // The finished file is renamed over the target. Over a device, a pipe
    // or a socket (say /dev/null) that would replace the special file itself.
    if (!S_ISREG(st.st_mode)) {
      throw OutputError("cannot write '" + path_ +
                        "': not a regular file (outputs are written to a temporary file and "
                        "renamed into place)");
    }
  }
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
  }
  // mkstemp creates 0600; give the result the permissions of any new file.
  // Where the file system cannot change them (some mounts refuse chmod),
  // the file keeps mkstemp's owner-only permissions: its content is whole
  // either way, so that is no reason to fail the run.
  static_cast<void>(::fchmod(fd, 0666 & ~process_umask()));
  temp_ = name.data();
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    ::unlink(temp_.c_str());
    throw OutputError("cannot write '" + path_ + "': " + why);
  }
  static_cast<void>(std::setvbuf(file_, nullptr, _IOFBF, 1 << 16));
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    ::unlink(temp_.c_str());
  }
}

void OutputFile::write(std::string_view data) {
  if (file_ == nullptr || failed_) return;
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) failed_ = true;
}

void OutputFile::commit() {
  if (file_ == nullptr) throw OutputError("'" + path_ + "' was already committed");
  const bool write_ok = !failed_ && std::fflush(file_) == 0;
  const int err = errno;
  const bool close_ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!write_ok || !close_ok) {
    ::unlink(temp_.c_str());
    throw OutputError("cannot write '" + path_ + "': " + std::strerror(write_ok ? errno : err));
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp_.c_str());
    throw OutputError("cannot write '" + path_ + "': " + why);
  }
}

}  // namespace vsi::bench
