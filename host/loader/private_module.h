// Loads a private copy of a block library, so each instance has its own state.
#pragma once

#include <cstdint>
#include <string>

#include "block/simuser.h"
#include "host/loader/shared_library.h"

namespace vsi::host {

// The largest block library that is copied and loaded (512 MiB, as for an FMU's binary): the
// file is untrusted input, and its copy goes to the temporary folder, often a RAM disk.
inline constexpr std::uintmax_t kMaxLibraryBytes = std::uintmax_t{512} << 20;

// A block library loaded from a fresh temporary copy of its file. The
// loader maps each distinct file once, and the block keeps one state per
// mapped module, so a private copy is what gives an instance a freshly
// loaded state. Only a regular file of at most kMaxLibraryBytes is copied,
// and a 64-bit ELF file's segments are checked to lie within it before it
// is mapped. The copy is removed from disk as soon as it is mapped (under
// Windows, which cannot remove a mapped file, once it is unloaded).
class PrivateModule {
 public:
  // A block library: it must export simuser.
  explicit PrivateModule(const std::string& library_path);
  // Any library, whatever it exports (simuser() is then null unless it has one).
  static PrivateModule any_library(const std::string& library_path) {
    return PrivateModule(library_path, false);
  }
  ~PrivateModule();
  PrivateModule(PrivateModule&& other) noexcept;
  PrivateModule& operator=(PrivateModule&& other) noexcept;

  // The block's entry, found by name (null for a library without one).
  SimuserFn simuser() const { return entry_; }
  // The same entry as the loader gave it (for block handles).
  void* entry_symbol() const { return entry_symbol_; }
  // Any other symbol of the library, or nullptr (for test libraries that
  // export more than the entry).
  void* symbol(const char* name) const { return library_.address(name); }
  // The loaded copy, for functions by name (its messages name source()).
  const SharedLibrary& library() const { return library_; }
  // Path of the library this copy was made from.
  const std::string& source() const { return source_; }

 private:
  PrivateModule(const std::string& library_path, bool needs_simuser);

  void unload() noexcept;

  std::string source_;
  SharedLibrary library_;
  std::string copy_;  // the copy's file while it must stay on disk (under Windows)
  SimuserFn entry_ = nullptr;
  void* entry_symbol_ = nullptr;
};

}  // namespace vsi::host
