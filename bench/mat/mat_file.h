// A MAT file (MATLAB's level 5 format, which MATLAB, Octave and SciPy read) of named double
// columns of a known number of rows and a few text variables.
//
// libmatio creates the file and writes its text variables; the columns are laid out in it
// when it is made (each a miMATRIX element of the format: tag, array flags, dimensions, name,
// then its doubles) and their values written in place as they come, a batch of rows at a
// time, so that the data pass over the file once and no whole-run buffer is held. (libmatio
// writes a level 5 variable only whole, from memory: writing the columns through it would
// mean holding them, or writing them twice.) The file is the output's temporary file,
// renamed into place by commit() (bench/output/output_file.h): it appears only whole. A level
// 5 file holds at most 2 GiB (MATLAB's limit for its variables): a file that would be larger
// is refused before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/output/output_file.h"

namespace vsi::bench {

// The largest MAT file written: 2 GiB.
inline constexpr std::uint64_t kMatFileLimit = std::uint64_t{1} << 31;

// The bytes of the MAT file of columns named `names` of `rows` doubles each and text
// variables of `text_units` UTF-16 code units each (the level 5 layout, uncompressed).
std::uint64_t mat_file_bytes(const std::vector<std::string>& names, std::uint64_t rows,
                             const std::vector<std::pair<std::string, std::size_t>>& text_units);

// The UTF-16 code units of UTF-8 `text` (a byte that is no UTF-8 becomes U+FFFD), as MATLAB
// keeps its characters; a character beyond the Basic Multilingual Plane, which SciPy's reader
// cannot place in a char array, becomes U+FFFD too.
std::vector<std::uint16_t> utf16_of(std::string_view text);

// `name` as a MATLAB variable may be named: letters, digits and _ only ("w0.thd_pct" is
// w0_thd_pct), starting with a letter (else "x" in front), at most 63 characters.
std::string mat_variable_name(std::string_view name);

class MatColumns {
 public:
  // Creates the output's temporary file with `names.size()` columns of `rows` rows (zeros
  // until written). Throws OutputError naming `path`, also when it would exceed 2 GiB.
  MatColumns(std::string path, std::vector<std::string> names, std::uint64_t rows);
  ~MatColumns();
  MatColumns(const MatColumns&) = delete;
  MatColumns& operator=(const MatColumns&) = delete;

  // The next `n` rows of column j: x[0], x[stride], x[2·stride], ...
  void append(std::size_t j, const double* x, std::size_t n, std::size_t stride = 1);
  std::uint64_t rows() const { return rows_; }

  // Writes the rows still held and the text variables (name, UTF-8 text) and renames the file
  // into place. Throws OutputError naming the path (the file would exceed 2 GiB, a column is
  // short of rows, or the file cannot be written); no file is left then.
  void commit(const std::vector<std::pair<std::string, std::string>>& texts);

 private:
  struct Column {
    std::uint64_t data_at = 0;  // the file offset of its first double
    std::uint64_t written = 0;  // rows in the file
    std::vector<double> held;   // rows after those, not yet written: the first `count`
    std::size_t count = 0;
  };
  void write_held(Column& c);
  [[noreturn]] void fail(const std::string& what) const;

  std::string path_;
  std::vector<std::string> names_;
  std::uint64_t rows_;
  std::unique_ptr<OutputFile> file_;
  int fd_ = -1;
  std::vector<Column> columns_;
};

}  // namespace vsi::bench
