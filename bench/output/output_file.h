// The one writer of every file the bench writes (CSV, JSON, report page,
// replay output): a file that appears only when complete. It is written to
// a temporary file in the target's directory and renamed over the target by
// commit(). Destroyed without commit (an error, an exception), it removes
// the temporary file and leaves any existing target untouched. It refuses
// targets that are directories or special files (devices, pipes, sockets),
// or links to them. A target that is a symbolic link is written through:
// the temporary file is made beside the file the link points to and renamed
// onto that file, so the link stays a link. The temporary name fits in the
// folder whenever the target's name does.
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

// Checks that `path` can be written as an output, as OutputFile does before it creates the
// temporary file: not a directory, a special file or a link to one, nor links in circles. For
// work that writes its outputs only at its end (a sweep). Throws OutputError.
void check_output_path(const std::string& path);

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, reported by OutputFile
// with the path, instead of killing the process with SIGXFSZ before it can say anything or
// remove its temporary files. A handler that does nothing rather than SIG_IGN: a program the
// process starts gets the default back. Called once at start-up by the bench.
void report_file_size_errors();

class OutputFile {
 public:
  // Creates the temporary file; throws OutputError naming `path` if the
  // directory is missing or not writable.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws OutputError naming the path when the data cannot be written (file size, disk full).
  void write(std::string_view data);
  // Flushes, closes and renames into place. Throws OutputError on failure.
  void commit();

  const std::string& path() const { return path_; }
  // The temporary file by name, for a library that writes a file only by name (libmatio):
  // it writes there, and commit() renames the file into place.
  std::string temp_path() const;

 private:
  std::string path_;
  std::string target_;  // the file written: path_ with its links followed
  int dir_ = -1;        // the target's folder, where the temporary file lives
  std::string temp_;    // the temporary file's name in dir_
  std::string name_;    // the target's name in dir_
  std::FILE* file_ = nullptr;
};

}  // namespace vsi::bench
