# Cross-compiling for Windows x64 with MinGW-w64 (Debian g++-mingw-w64-x86-64).
#   cmake --preset windows-x64
# The compiler can be overridden with -DVSI_MINGW_PREFIX=<triplet or path prefix>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VSI_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Prefix of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${VSI_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${VSI_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${VSI_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VSI_MINGW_PREFIX}-objdump)

# Headers and libraries come from the MinGW sysroot only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VSI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes (libgcc, libstdc++, winpthread) are linked into each
# binary, so a DLL or program built here needs only Windows system DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
