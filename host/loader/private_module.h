// Loads a private copy of a block library, so each instance has its own state.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "block/simuser.h"

namespace vsi::host {

// Raised when a block library cannot be copied, loaded or lacks simuser.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest block library that is copied and loaded (512 MiB, as for an FMU's binary): the
// file is untrusted input, and its copy goes to the temporary folder, often a RAM disk.
inline constexpr std::uintmax_t kMaxLibraryBytes = std::uintmax_t{512} << 20;

// A block library loaded from a fresh temporary copy of its file. The
// loader maps each distinct file once, and the block keeps one state per
// mapped module, so a private copy is what gives an instance a freshly
// loaded state. The copy is removed from disk as soon as it is mapped.
class PrivateModule {
 public:
  // A block library: it must export simuser.
  explicit PrivateModule(const std::string& library_path);
  // Any library, whatever it exports (simuser() is then null unless it has one).
  static PrivateModule any_library(const std::string& library_path) {
    return PrivateModule(library_path, false);
  }
  ~PrivateModule();
  PrivateModule(const PrivateModule&) = delete;
  PrivateModule& operator=(const PrivateModule&) = delete;
  PrivateModule(PrivateModule&& other) noexcept;
  PrivateModule& operator=(PrivateModule&& other) noexcept;

  // The block's entry, found by name (null for a library without one).
  SimuserFn simuser() const { return entry_; }
  // The same entry as the loader gave it (for block handles).
  void* entry_symbol() const { return entry_symbol_; }
  // Any other symbol of the library, or nullptr (for test libraries that
  // export more than the entry).
  void* symbol(const char* name) const;
  // Path of the library this copy was made from.
  const std::string& source() const { return source_; }

 private:
  PrivateModule(const std::string& library_path, bool needs_simuser);

  void* handle_ = nullptr;
  SimuserFn entry_ = nullptr;
  void* entry_symbol_ = nullptr;
  std::string source_;
};

}  // namespace vsi::host
