/*
 * Copies a file into a new private folder and digests it. The file is read into memory once, and
 * both the digest and the copy come from those bytes, so the two describe the same content. The
 * constructor does all the work and the destructor deletes the folder.
 */
#include "bench/sweep/block_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bench/errors/errors.h"
#include "bench/files/digest.h"
#include "bench/files/input_file.h"

namespace vsi::bench::sweep {
namespace {

// The largest block file a sweep takes: an FMU archive may be this large (the loaders refuse
// larger libraries and FMU binaries themselves, before the first run).
constexpr std::uintmax_t kMaxBlockBytes = std::uintmax_t{1} << 30;

[[noreturn]] void copy_failed(const std::string& what, const std::string& path) {
  throw RunFailed("cannot copy the block file '" + what + "' to '" + path +
                  "': " + std::strerror(errno));
}

}  // namespace

BlockSnapshot::BlockSnapshot(const std::string& path, std::string_view what) {
  const std::string bytes = files::read_input_file(path, what, kMaxBlockBytes).text;
  digest_ = files::digest_bytes(bytes);
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vsi-sweep-XXXXXX";
  // mkdtemp() fills in the X's inside tmpl's own buffer, so tmpl names the real folder only after
  // the call succeeds.
  if (::mkdtemp(tmpl.data()) == nullptr) copy_failed(path, tmpl);
  dir_ = tmpl;
  std::string name = std::filesystem::path(path).filename().string();
  // A path such as "lib/" has an empty file name, and copy_ would then name the folder itself.
  if (name.empty() || name == "." || name == "..") name = "block";
  copy_ = dir_ + "/" + name;
  const int fd = ::open(copy_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) copy_failed(path, copy_);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ::close(fd);
      copy_failed(path, copy_);
    }
    done += static_cast<std::size_t>(w);
  }
  // Some file systems report a failed write only at close(), so its result decides too.
  if (::close(fd) != 0) copy_failed(path, copy_);
}

BlockSnapshot::~BlockSnapshot() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace vsi::bench::sweep
