#include "bench/mat/mat_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bench/mat/matio_library.h"

namespace vsi::bench {
namespace {

constexpr std::uint64_t kHeaderBytes = 128;

std::uint64_t padded8(std::uint64_t n) {
  return (n + 7) / 8 * 8;
}

// One variable of `name`, a rows × 1 array of `data_bytes` bytes: its tag, array flags,
// dimensions, name (in the tag's own 8 bytes when it fits in 4) and data element.
std::uint64_t variable_bytes(const std::string& name, std::uint64_t data_bytes) {
  const std::uint64_t name_bytes = name.size() <= 4 ? 8 : 8 + padded8(name.size());
  return 8 + 16 + 16 + name_bytes + 8 + padded8(data_bytes);
}

std::string gib(std::uint64_t bytes) {
  return fmt::format("{:.2f} GiB", static_cast<double>(bytes) / static_cast<double>(1 << 30));
}

// Rows written at a time per column: a few hundred kilobytes, in large writes.
constexpr std::size_t kBatchRows = 1 << 15;

// The miMATRIX element of a rows × 1 double array `name`, up to its doubles: its tag, array
// flags (class double, nothing else set), dimensions, name (in its tag's own 4 bytes when it
// fits) and the tag of its real part.
std::vector<std::uint32_t> column_element_head(const std::string& name, std::uint64_t rows) {
  constexpr std::uint32_t miINT8 = 1, miINT32 = 5, miUINT32 = 6, miDOUBLE = 9, miMATRIX = 14;
  constexpr std::uint32_t mxDOUBLE_CLASS = 6;
  const auto data_bytes = static_cast<std::uint32_t>(8 * rows);
  const auto element_bytes = static_cast<std::uint32_t>(variable_bytes(name, 8 * rows) - 8);
  std::vector<std::uint32_t> w = {miMATRIX,
                                  element_bytes,
                                  miUINT32,
                                  8,
                                  mxDOUBLE_CLASS,
                                  0,
                                  miINT32,
                                  8,
                                  static_cast<std::uint32_t>(rows),
                                  1};
  const auto len = static_cast<std::uint32_t>(name.size());
  std::vector<std::uint32_t> text((padded8(name.size()) + 3) / 4, 0);
  std::memcpy(text.data(), name.data(), name.size());
  if (name.size() <= 4) {
    w.push_back(miINT8 | (len << 16));  // the small element: bytes in the upper half
    w.push_back(text.empty() ? 0 : text[0]);
  } else {
    w.push_back(miINT8);
    w.push_back(len);
    w.insert(w.end(), text.begin(), text.end());
  }
  w.push_back(miDOUBLE);
  w.push_back(data_bytes);
  return w;
}

}  // namespace

std::uint64_t mat_file_bytes(const std::vector<std::string>& names, std::uint64_t rows,
                             const std::vector<std::pair<std::string, std::size_t>>& text_units) {
  std::uint64_t n = kHeaderBytes;
  for (const std::string& name : names) n += variable_bytes(name, 8 * rows);
  for (const auto& [name, units] : text_units) n += variable_bytes(name, 2 * units);
  return n;
}

std::vector<std::uint16_t> utf16_of(std::string_view text) {
  std::vector<std::uint16_t> out;
  out.reserve(text.size());
  constexpr std::uint16_t kReplacement = 0xFFFD;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80           ? 1
                            : (b >> 5) == 0x6  ? 2
                            : (b >> 4) == 0xE  ? 3
                            : (b >> 3) == 0x1E ? 4
                                               : 0;
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      ok = (c >> 6) == 0x2;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are no UTF-8 either.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= kLeast[len] && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    out.push_back(ok && cp <= 0xFFFF ? static_cast<std::uint16_t>(cp) : kReplacement);
    i += ok ? len : 1;
  }
  return out;
}

std::string mat_variable_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += word ? c : '_';
  }
  if (out.empty() || !((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= 'A' && out[0] <= 'Z'))) {
    out.insert(0, 1, 'x');
  }
  return out.substr(0, 63);
}

MatColumns::MatColumns(std::string path, std::vector<std::string> names, std::uint64_t rows)
    : path_(std::move(path)), names_(std::move(names)), rows_(rows), columns_(names_.size()) {
  const std::uint64_t bytes = mat_file_bytes(names_, rows_, {});
  if (bytes > kMatFileLimit) {
    throw OutputError(
        fmt::format("cannot write '{}': it would take {}, above the 2 GiB a MAT file can hold",
                    path_, gib(bytes)));
  }
  file_ = std::make_unique<OutputFile>(path_);
  const std::string temp = file_->temp_path();
  const matio::Library& lib = matio::library();
  mat_t* mat = lib.create(temp.c_str(), "MATLAB 5.0 MAT-file, written by vsibench", MAT_FT_MAT5);
  if (mat == nullptr || lib.close(mat) != 0) fail("libmatio cannot create it");
  fd_ = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) fail(std::strerror(errno));
  // The columns' elements after the header, their doubles zeros until written. The file's
  // blocks are reserved at once where the file system can (which also says now, not at the
  // end, that the disk has no room); else it is a hole.
  if (::fallocate(fd_, 0, 0, static_cast<off_t>(bytes)) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS) fail(std::strerror(errno));
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) fail(std::strerror(errno));
  }
  std::uint64_t at = kHeaderBytes;
  for (std::size_t j = 0; j < names_.size(); ++j) {
    const std::vector<std::uint32_t> head = column_element_head(names_[j], rows_);
    const std::size_t head_bytes = head.size() * sizeof(std::uint32_t);
    if (::pwrite(fd_, head.data(), head_bytes, static_cast<off_t>(at)) !=
        static_cast<ssize_t>(head_bytes)) {
      fail(std::strerror(errno));
    }
    columns_[j].data_at = at + head_bytes;
    columns_[j].held.resize(kBatchRows);
    at += variable_bytes(names_[j], 8 * rows_);
  }
}

MatColumns::~MatColumns() {
  if (fd_ >= 0) ::close(fd_);
}

void MatColumns::fail(const std::string& what) const {
  throw OutputError(fmt::format("cannot write '{}': {}", path_, what));
}

void MatColumns::append(std::size_t j, const double* x, std::size_t n, std::size_t stride) {
  Column& c = columns_[j];
  if (c.written + c.count + n > rows_) fail("more rows than it was made for");
  while (n > 0) {
    const std::size_t take = std::min(n, kBatchRows - c.count);
    double* out = c.held.data() + c.count;
    if (stride == 1) {
      std::memcpy(out, x, take * sizeof(double));
    } else {
      for (std::size_t r = 0; r < take; ++r) out[r] = x[r * stride];
    }
    c.count += take;
    x += take * stride;
    n -= take;
    if (c.count == kBatchRows) write_held(c);
  }
}

void MatColumns::write_held(Column& c) {
  const char* p = reinterpret_cast<const char*>(c.held.data());
  std::size_t left = c.count * sizeof(double);
  auto at = static_cast<off_t>(c.data_at + c.written * sizeof(double));
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, p, left, at);
    if (n <= 0) fail(n < 0 ? std::strerror(errno) : "no room left");
    p += n;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  c.written += c.count;
  c.count = 0;
}

void MatColumns::commit(const std::vector<std::pair<std::string, std::string>>& texts) {
  for (Column& c : columns_) {
    write_held(c);
    if (c.written != rows_) fail("a column is short of rows");
  }
  std::vector<std::vector<std::uint16_t>> units;
  std::vector<std::pair<std::string, std::size_t>> sizes;
  for (const auto& [name, text] : texts) {
    units.push_back(utf16_of(text));
    sizes.emplace_back(name, units.back().size());
  }
  const std::uint64_t bytes = mat_file_bytes(names_, rows_, sizes);
  if (bytes > kMatFileLimit) {
    fail(fmt::format("it would take {}, above the 2 GiB a MAT file can hold", gib(bytes)));
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(std::strerror(errno));
  // The text variables, appended by libmatio.
  const matio::Library& lib = matio::library();
  const std::string temp = file_->temp_path();
  mat_t* mat = lib.open(temp.c_str(), MAT_ACC_RDWR);
  if (mat == nullptr) fail("libmatio cannot open it again");
  bool ok = true;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    std::size_t dims[2] = {1, units[k].size()};
    matvar_t* v = lib.var_create(texts[k].first.c_str(), MAT_C_CHAR, MAT_T_UINT16, 2, dims,
                                 units[k].data(), MAT_F_DONT_COPY_DATA);
    ok = ok && v != nullptr && lib.var_write(mat, v, MAT_COMPRESSION_NONE) == 0;
    if (v != nullptr) lib.var_free(v);
  }
  ok = lib.close(mat) == 0 && ok;
  // libmatio does not see every failed write (a full disk): the file must have every byte.
  struct stat st {};
  ok = ok && ::stat(temp.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == bytes;
  if (!ok) fail("libmatio could not write it whole");
  file_->commit();
}

}  // namespace vsi::bench
