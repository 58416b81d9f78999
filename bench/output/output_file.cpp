#include "bench/output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include "bench/files/run_files.h"
#include "bench/output/commit_stage.h"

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

// A name for the temporary file beside `base`: ".BASE.tmp-XXXXXX", BASE cut short where the
// whole would not fit in a folder entry of `name_max` bytes.
std::string temp_name(const std::string& base, std::size_t name_max, unsigned salt) {
  constexpr std::size_t kExtra = 1 + 5 + 6;  // "." ".tmp-" and six characters
  const std::string head = base.substr(0, name_max > kExtra ? name_max - kExtra : 0);
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string tail;
  for (int i = 0; i < 6; ++i, salt /= 62) tail += kChars[salt % 62];
  return "." + head + ".tmp-" + tail;
}

// The file that writing `path` reaches, refused where it is no file an output may replace.
files::WriteTarget checked_target(const std::string& path) {
  if (path.empty()) throw OutputError("output file name is empty");
  const files::WriteTarget t = files::write_target(path);
  if (t.loop) throw OutputError("cannot write '" + path + "': its links go round in circles");
  if (t.exists) {
    if (S_ISDIR(t.mode)) throw OutputError("cannot write '" + path + "': it is a directory");
    // The finished file is renamed over the target. Over a device, a pipe
    // or a socket (say /dev/null) that would replace the special file itself.
    if (!S_ISREG(t.mode)) {
      throw OutputError("cannot write '" + path +
                        "': not a regular file (outputs are written to a temporary file and "
                        "renamed into place)");
    }
  }
  return t;
}

}  // namespace

void report_file_size_errors() {
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGXFSZ, &sa, nullptr);
}

void check_output_path(const std::string& path) {
  static_cast<void>(checked_target(path));
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  target_ = checked_target(path_).path;
  const auto slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  name_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
  const long name_max = ::fpathconf(dir_, _PC_NAME_MAX);
  std::random_device random;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_ = temp_name(name_, name_max > 0 ? static_cast<std::size_t>(name_max) : 255, random());
    fd = ::openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const std::string why = std::strerror(errno);
    ::close(dir_);
    dir_ = -1;
    throw OutputError("cannot write '" + path_ + "': " + why);
  }
  // The file is created 0600; give the result the permissions of any new file.
  // Where the file system cannot change them (some mounts refuse chmod),
  // the file keeps owner-only permissions: its content is whole
  // either way, so that is no reason to fail the run.
  static_cast<void>(::fchmod(fd, 0666 & ~process_umask()));
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    ::unlinkat(dir_, temp_.c_str(), 0);
    ::close(dir_);
    dir_ = -1;
    throw OutputError("cannot write '" + path_ + "': " + why);
  }
  static_cast<void>(std::setvbuf(file_, nullptr, _IOFBF, 1 << 16));
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    ::unlinkat(dir_, temp_.c_str(), 0);
  }
  if (dir_ >= 0) ::close(dir_);
}

void OutputFile::write(std::string_view data) {
  if (file_ == nullptr) throw OutputError("'" + path_ + "' was already committed");
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
    throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
  }
}

void OutputFile::commit() {
  if (file_ == nullptr) throw OutputError("'" + path_ + "' was already committed");
  const bool write_ok = std::fflush(file_) == 0;
  const int err = errno;
  const bool close_ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!write_ok || !close_ok) {
    ::unlinkat(dir_, temp_.c_str(), 0);
    throw OutputError("cannot write '" + path_ + "': " + std::strerror(write_ok ? errno : err));
  }
  // Within a commit stage the stage renames it, with the run's other outputs.
  if (CommitStage* stage = CommitStage::open_stage()) {
    stage->hand_over(dir_, temp_, name_, path_);
    dir_ = -1;
    return;
  }
  if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlinkat(dir_, temp_.c_str(), 0);
    throw OutputError("cannot write '" + path_ + "': " + why);
  }
}

std::string OutputFile::temp_path() const {
  const auto slash = target_.rfind('/');
  return (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + temp_;
}

}  // namespace vsi::bench
