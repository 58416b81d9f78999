// Digests of bytes: FNV-1a, 64 bits. Not a defence against a forger, but a change of one byte
// always changes the digest (each step of FNV-1a is a bijection of its state), so two files
// that differ by a byte never pass for one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vsi::bench::files {

// FNV-1a of `bytes`, 64 bits.
std::uint64_t fnv1a(std::string_view bytes);

// The same in hex, 16 digits: how the bench writes a digest.
std::string digest_bytes(std::string_view bytes);

}  // namespace vsi::bench::files
