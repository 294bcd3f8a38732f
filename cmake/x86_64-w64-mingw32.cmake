# Cross build for 64-bit Windows on a Debian build machine, with Debian's MinGW-w64 GCC
# (posix threads: g++-mingw-w64-x86-64-posix) and the static libraries that
# scripts/windows-deps.sh makes from Debian's source packages:
#   scripts/windows-deps.sh build-windows/deps
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#         -DTARNWICK_WINDOWS_DEPS=build-windows/deps
# Programs built here (the tests) run on the build machine in Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TARNWICK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNWICK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNWICK_MINGW_TRIPLE}-windres)

# The MinGW sysroot and the folder of the cross-built libraries; nothing of the build
# machine's own.
set(TARNWICK_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps/prefix" CACHE PATH
    "The prefix that scripts/windows-deps.sh filled (its folder's prefix/)")
set(CMAKE_FIND_ROOT_PATH "/usr/${TARNWICK_MINGW_TRIPLE}" "${TARNWICK_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Static archives only: an import library (libz.dll.a) would make the program need a DLL.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(ENV{PKG_CONFIG_LIBDIR} "${TARNWICK_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
unset(ENV{PKG_CONFIG_PATH})

# The C and C++ runtimes and winpthreads linked in, so the programs import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GCC cannot align the stack beyond 16 bytes on 64-bit Windows, yet spills 32-byte vectors with
# aligned moves (GCC bug 54412): the assembler writes every aligned vector move as an unaligned one.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Debian's JUCE serves every target: its modules are sources, and juceaide, which the build
# runs, is a program of the build machine.
if(NOT JUCE_DIR)
    file(GLOB _tarnwick_juce_dirs "/usr/lib/*/cmake/JUCE-7.0.5")
    if(_tarnwick_juce_dirs)
        list(GET _tarnwick_juce_dirs 0 _tarnwick_juce_dir)
        set(JUCE_DIR "${_tarnwick_juce_dir}" CACHE PATH "The folder of JUCEConfig.cmake")
    endif()
endif()

find_program(TARNWICK_WINE wine)
if(TARNWICK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNWICK_WINE}")
endif()
