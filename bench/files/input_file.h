// Reading the files a user names: regular files only, never blocking, never unbounded.
//
// Every file the bench reads on a user's behalf (scenario, netlist and what it includes, replay
// input) is untrusted: it may be huge, a FIFO that never delivers, a device, a directory or a
// link to one. Its type is checked before it is opened, so a FIFO or a device is never opened;
// the file is then opened without blocking and checked again on the open descriptor, so that
// what is read is the file that was checked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "bench/errors/errors.h"

namespace vsi::bench::files {

// A file's identity: the same device and inode is the same file, whatever the path.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A file the user passed that cannot be read as input. The message names the file and why.
class InputFileError : public BadInput {
 public:
  using BadInput::BadInput;
};

struct InputFile {
  std::string path;  // as given
  FileId id;
  std::string text;
};

// Reads the regular file at `path` (links followed) in one piece. `what` names it in messages
// ("scenario file"); a file of more than `max_bytes` is refused, as is anything that is not a
// regular file. Throws InputFileError.
InputFile read_input_file(const std::string& path, std::string_view what, std::uintmax_t max_bytes);

// An input file read as a stream, for inputs too long to hold at once (a replay trace). Opened
// with the checks of read_input_file, without a size cap.
class InputStream : public std::istream {
 public:
  // Throws InputFileError.
  InputStream(const std::string& path, std::string_view what);
  ~InputStream() override;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  const FileId& id() const { return id_; }

 private:
  class Buffer;
  std::unique_ptr<Buffer> buf_;
  FileId id_;
};

// The identity of the file at `path` (links followed), or none if there is none.
std::optional<FileId> file_id(const std::string& path);

}  // namespace vsi::bench::files
