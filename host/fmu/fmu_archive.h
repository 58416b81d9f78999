// An FMU archive opened for hosting: its model description read into
// memory, and the one binary a host needs unpacked into a private
// temporary folder that is removed with this object, also when loading
// fails.
//
// The archive is untrusted input. It must be a regular file (not a FIFO, a
// device or a directory; a symbolic link is followed to its target, which
// is checked on the opened descriptor) of at most kMaxArchiveBytes; entries
// are looked up by exact name and never unpacked under names taken from
// the archive, so no entry can land outside the folder; an archive with
// two entries of one name is refused when opened; each entry read
// has a size bound, its size and CRC are checked by the unzip library.
#pragma once

#include <cstdint>
#include <string>

namespace vsi::host {

inline constexpr std::uint64_t kMaxArchiveBytes = 1ull << 30;            // 1 GiB
inline constexpr std::uint64_t kMaxModelDescriptionBytes = 16ull << 20;  // 16 MiB
inline constexpr std::uint64_t kMaxBinaryBytes = 512ull << 20;           // 512 MiB

class FmuArchive {
 public:
  // Opens the archive at `path`; throws FmuError.
  explicit FmuArchive(const std::string& path);
  ~FmuArchive();
  FmuArchive(const FmuArchive&) = delete;
  FmuArchive& operator=(const FmuArchive&) = delete;

  const std::string& path() const { return path_; }
  // Whether the archive has an entry of exactly this name.
  bool has(const std::string& entry) const;
  // The whole entry as text (at most `limit` bytes); throws FmuError.
  std::string read(const std::string& entry, std::uint64_t limit) const;
  // Unpacks the entry into the private folder as `file_name` (a plain name
  // chosen by the caller) and returns its path; throws FmuError.
  std::string unpack(const std::string& entry, const std::string& file_name, std::uint64_t limit);
  // The private folder (created on the first unpack), or empty.
  const std::string& folder() const { return folder_; }

 private:
  void refuse_repeated_names() const;

  std::string path_;
  void* zip_ = nullptr;  // zip_t*
  std::string folder_;
};

}  // namespace vsi::host
