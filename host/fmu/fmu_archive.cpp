/*
 * Opens a zip archive through libzip, checks it once in the constructor, then hands out single
 * entries either as text in memory or as a file in a private folder. Both routes are the same:
 * locate turns a name into an index and a bounded size, and read_entry streams the data in chunks
 * to a sink that appends or writes. The zip handle lives from constructor to destructor, while the
 * folder is made by the first unpack and removed with the object.
 */
#include "host/fmu/fmu_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "host/fmu/fmu_error.h"

namespace vsi::host {
namespace {

zip_t* as_zip(void* z) {
  return static_cast<zip_t*>(z);
}

// The text from zip_error_strerror belongs to e, so it is copied before zip_error_fini releases
// it.
std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// The entry's index and size; throws when absent, encrypted or too big.
zip_uint64_t locate(zip_t* z, const std::string& archive, const std::string& entry,
                    std::uint64_t limit, zip_uint64_t& size) {
  // Raw matching compares names as stored in the archive. refuse_repeated_names uses the same
  // flag, so a name it found unique is also unique here.
  const zip_int64_t index = zip_name_locate(z, entry.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) throw FmuError("FMU '" + archive + "' has no " + entry);
  zip_stat_t st;
  zip_stat_init(&st);
  // libzip can succeed with only some fields filled in, and the valid bits tell which. Without a
  // known size the limit below could not be applied.
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      (st.valid & ZIP_STAT_SIZE) == 0) {
    throw FmuError("FMU '" + archive + "': cannot read the size of " + entry);
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    throw FmuError("FMU '" + archive + "': " + entry + " is encrypted");
  }
  if (st.size > limit) {
    throw FmuError("FMU '" + archive + "': " + entry + " is " + std::to_string(st.size) +
                   " bytes, more than the " + std::to_string(limit) + " allowed");
  }
  size = st.size;
  return static_cast<zip_uint64_t>(index);
}

// Reads the whole entry through `sink(data, n)`; the unzip library checks
// the size and the CRC when the entry ends.
template <class Sink>
void read_entry(zip_t* z, const std::string& archive, const std::string& entry, zip_uint64_t index,
                zip_uint64_t size, Sink&& sink) {
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (f == nullptr) {
    throw FmuError("FMU '" + archive + "': cannot open " + entry + ": " + zip_strerror(z));
  }
  // Entries pass through in pieces of at most 64 KiB: with full reads, 150000 bytes arrive as
  // 65536, 65536 and 18928, then a read of 0 ends the loop.
  std::vector<char> buf(1 << 16);
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      const std::string why = zip_file_strerror(f);
      zip_fclose(f);
      throw FmuError("FMU '" + archive + "': " + entry + " is damaged: " + why);
    }
    if (n == 0) break;
    total += static_cast<zip_uint64_t>(n);
    // Tested before the sink runs, so a sink gets at most the size that locate held to the limit.
    if (total > size) {
      zip_fclose(f);
      throw FmuError("FMU '" + archive + "': " + entry + " is longer than its header says");
    }
    sink(buf.data(), static_cast<std::size_t>(n));
  }
  // zip_fclose releases f, so the reason must come from its return code. The total catches data
  // that ended early without an error.
  const int rc = zip_fclose(f);
  if (rc != 0 || total != size) {
    throw FmuError("FMU '" + archive + "': " + entry + " is damaged" +
                   (rc != 0 ? ": " + zip_error_text(rc) : std::string(" (short)")));
  }
}

}  // namespace

FmuArchive::FmuArchive(const std::string& path) : path_(path) {
  if (path.empty()) throw FmuError("--fmu: empty file name");
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; fstat then rejects both.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    throw FmuError("cannot open FMU '" + path + "': " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw FmuError("FMU '" + path + "' is not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxArchiveBytes) {
    ::close(fd);
    throw FmuError("FMU '" + path + "' is " + std::to_string(st.st_size) +
                   " bytes, more than the " + std::to_string(kMaxArchiveBytes) + " allowed");
  }
  // Blocking reads from here on (the descriptor is a regular file).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int err = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (z == nullptr) {
    ::close(fd);  // zip_fdopen closes it only on success
    throw FmuError("FMU '" + path + "' is not a zip archive: " + zip_error_text(err));
  }
  zip_ = z;
  try {
    // Needs zip_ already set, since the check reads the handle from the member.
    refuse_repeated_names();
  } catch (...) {
    zip_discard(z);  // a constructor that throws runs no destructor
    zip_ = nullptr;
    throw;
  }
}

// Tools differ on which of two entries of one name counts (the first, the
// last, the one in the central directory), so an archive with such a pair
// means different FMUs to different hosts: refused, whatever the entry.
void FmuArchive::refuse_repeated_names() const {
  zip_t* z = as_zip(zip_);
  const zip_int64_t count = zip_get_num_entries(z, 0);
  std::unordered_set<std::string> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) {
      throw FmuError("FMU '" + path_ + "': cannot read the name of entry " + std::to_string(i) +
                     ": " + zip_strerror(z));
    }
    // The comparison is exact, so names differing only in case count as two entries.
    if (!seen.emplace(name).second) {
      throw FmuError("FMU '" + path_ + "' has two entries named '" + name +
                     "' (hosts differ on which one counts)");
    }
  }
}

FmuArchive::~FmuArchive() {
  if (zip_ != nullptr) zip_discard(as_zip(zip_));
  if (!folder_.empty()) {
    // With an error code, remove_all reports a file system failure instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool FmuArchive::has(const std::string& entry) const {
  return zip_name_locate(as_zip(zip_), entry.c_str(), ZIP_FL_ENC_RAW) >= 0;
}

std::string FmuArchive::read(const std::string& entry, std::uint64_t limit) const {
  zip_uint64_t size = 0;
  const zip_uint64_t index = locate(as_zip(zip_), path_, entry, limit, size);
  std::string text;
  // The size has passed the limit by now, so a huge declared size cannot cause a huge reservation.
  text.reserve(static_cast<std::size_t>(size));
  read_entry(as_zip(zip_), path_, entry, index, size,
             [&text](const char* p, std::size_t n) { text.append(p, n); });
  return text;
}

// The entry is located first, so a missing or oversized one creates no folder. O_EXCL makes a
// second unpack under the same file_name fail rather than overwrite.
std::string FmuArchive::unpack(const std::string& entry, const std::string& file_name,
                               std::uint64_t limit) {
  zip_uint64_t size = 0;
  const zip_uint64_t index = locate(as_zip(zip_), path_, entry, limit, size);
  if (folder_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vsibench-fmu-XXXXXX";
    // mkdtemp replaces the X characters in place, hence the mutable string; folder_ is set only on
    // success, so the destructor removes nothing it did not create.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw FmuError("cannot create a temporary folder for FMU '" + path_ +
                     "': " + std::strerror(errno));
    }
    folder_ = pattern;  // mkdtemp made it 0700, ours alone
  }
  const std::string out = folder_ + "/" + file_name;
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) throw FmuError("cannot write " + out + ": " + std::strerror(errno));
  try {
    read_entry(as_zip(zip_), path_, entry, index, size, [&](const char* p, std::size_t n) {
      while (n > 0) {
        // A write may take only part of the data: if 40000 of 65536 bytes go out, the loop
        // continues with the remaining 25536.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
          if (errno == EINTR) continue;
          throw FmuError("cannot write " + out + ": " + std::strerror(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
      }
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Some file systems report a failed write only at close, so the path is returned only after
  // close succeeds.
  if (::close(fd) != 0) throw FmuError("cannot write " + out + ": " + std::strerror(errno));
  return out;
}

}  // namespace vsi::host
