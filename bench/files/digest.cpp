/*
 * Hashes bytes one by one and formats the result as hex.
 */
#include "bench/files/digest.h"

#include <cstdio>

namespace vsi::bench::files {

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast, bytes from 0x80 could sign-extend into the high bits.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string digest_bytes(std::string_view bytes) {
  // 16 digits plus the terminating null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(bytes)));
  return hex;
}

}  // namespace vsi::bench::files
