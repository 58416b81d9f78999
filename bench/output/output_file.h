// The one writer of every file the bench writes (CSV, JSON, report page,
// replay output): a file that appears only when complete. It is written to
// a temporary file in the target's directory and renamed over the target by
// commit(). Destroyed without commit (an error, an exception), it removes
// the temporary file and leaves any existing target untouched. It refuses
// targets that are directories or special files (devices, pipes, sockets).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/errors/errors.h"

namespace vsi::bench {

// An output file that cannot be written: the run cannot complete.
class OutputError : public RunFailed {
 public:
  using RunFailed::RunFailed;
};

class OutputFile {
 public:
  // Creates the temporary file; throws OutputError naming `path` if the
  // directory is missing or not writable.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view data);
  // Flushes, closes and renames into place. Throws OutputError on failure.
  void commit();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace vsi::bench
