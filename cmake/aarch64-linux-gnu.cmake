# Cross build for 64-bit ARM Linux on a Debian build machine, with crossbuild-essential-arm64,
# qemu-user and the :arm64 development packages of scripts/packages-arm64.txt:
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Programs built here (tests, and JUCE's LV2 helper that writes the bundle's Turtle files) run
# on the build machine in qemu-aarch64, with the arm64 libraries under TARNWICK_ARM64_ROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# pkg-config sees the arm64 .pc files only (and the architecture-independent ones).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# Debian's JUCE serves every target: its modules are sources, and juceaide, which the build
# runs, is a program of the build machine. (The LV2 helper is built from JUCE's sources.)
if(NOT JUCE_DIR)
    file(GLOB _tarnwick_juce_dirs "/usr/lib/*/cmake/JUCE-7.0.5")
    if(_tarnwick_juce_dirs)
        list(GET _tarnwick_juce_dirs 0 _tarnwick_juce_dir)
        set(JUCE_DIR "${_tarnwick_juce_dir}" CACHE PATH "The folder of JUCEConfig.cmake")
    endif()
endif()

# With Debian's multiarch the arm64 libraries and their loader are in the build machine's own
# root (/usr/lib/aarch64-linux-gnu, /lib/ld-linux-aarch64.so.1); a board's root file system
# (or a debootstrap --arch=arm64 one) works as well.
set(TARNWICK_ARM64_ROOT "/" CACHE PATH "The root whose arm64 libraries qemu-aarch64 loads")
set(TARNWICK_TARGET_LOADER "/lib/ld-linux-aarch64.so.1" CACHE STRING "The arm64 program loader")
find_program(TARNWICK_QEMU_AARCH64 qemu-aarch64)
if(TARNWICK_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNWICK_QEMU_AARCH64};-L;${TARNWICK_ARM64_ROOT}")
endif()
