// One writer per rows file of an output folder: a sweep (or a merge) holds
// an flock(2) on NAME.lock beside the rows file it writes, for its whole
// life, with its process id inside for the message a second one gets. The
// kernel drops the lock when the process ends however it ends, so the lock
// of a process that has gone blocks nothing: the next sweep takes it over.
#pragma once

#include <string>

namespace vsi::bench {

class RowsLock {
 public:
  // Takes the lock of `rows_path` in `shown_folder` (the folder as the user
  // wrote it, for the message). Throws BadInput naming the folder and the
  // holder's pid when another process holds it, OutputError when the lock
  // file cannot be made.
  RowsLock(const std::string& rows_path, const std::string& shown_folder);
  ~RowsLock();  // removes the lock file, then lets the lock go
  RowsLock(const RowsLock&) = delete;
  RowsLock& operator=(const RowsLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace vsi::bench
