// Objects of the FMU binaries on the C heap. With malloc and placement new
// instead of operator new, the binaries use nothing of the C++ runtime
// library, so the static runtime they link adds no code, and on Linux
// they import only long-standing C library functions.
#pragma once

#include <cstdlib>
#include <new>

namespace vsi::fmu {

// A default-constructed T, or nullptr when memory runs out.
template <class T>
T* create() {
  void* p = std::malloc(sizeof(T));  // aligned for any fundamental type
  return p != nullptr ? new (p) T : nullptr;
}

// Destroys what create() made; nullptr is a no-op.
template <class T>
void destroy(T* p) {
  if (p == nullptr) return;
  p->~T();
  std::free(p);
}

}  // namespace vsi::fmu
