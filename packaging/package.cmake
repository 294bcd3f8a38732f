# The Debian package: `ninja -C build package` (or `cpack -G DEB` in build/) writes
# tarnwick_<version>_<architecture>.deb, installing under /usr, with Depends computed from the
# binaries by dpkg-shlibdeps.
#
# The architecture is the target's. A native build takes dpkg's own; a cross build takes its
# toolchain's CMAKE_SYSTEM_PROCESSOR (or -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=...), and
# dpkg-shlibdeps is then told to look up that architecture's libraries.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "Glimmerdun Audio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "polyphonic octave pedal: app, VST3 and LV2 plug-ins")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarnwick adds a voice one octave below and a voice one octave above its
input, mixed with the input itself. The octaves are made in the frequency
domain, so chords and several notes at once shift together.
.
It comes in two editions: Tarnwick, whose octaves are made by an exact
phase vocoder, and Tarnwick Live, a low-latency edition to play through.
This package has both as standalone desktop apps (ALSA or JACK) and as VST3
and LV2 plug-ins, and tarnwick-render, which runs audio files through
either edition offline.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Glimmerdun Audio <tarnwick@glimmerdun.audio>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://glimmerdun.audio")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: JUCE opens the X libraries and JACK at run time, and finds its
# fonts through fontconfig's fonts.conf (which brings a font). The app runs on ALSA without JACK.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxss1, fontconfig-config")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")

# Installed with DESTDIR and the real prefix, so the desktop entry names /usr/bin/Tarnwick.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    if(CMAKE_CROSSCOMPILING)
        set(tarnwick_debian_architectures "aarch64=arm64" "arm64=arm64" "x86_64=amd64" "AMD64=amd64"
            "armv7l=armhf" "arm=armhf" "i686=i386" "i386=i386" "riscv64=riscv64" "ppc64le=ppc64el")
        foreach(pair IN LISTS tarnwick_debian_architectures)
            string(REPLACE "=" ";" pair "${pair}")
            list(GET pair 0 processor)
            if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
                list(GET pair 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
            endif()
        endforeach()
        if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
            message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: set CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
        endif()
    else()
        execute_process(COMMAND dpkg --print-architecture
            OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
endif()

# Read by cpack itself: dpkg-shlibdeps takes the libraries of the package's architecture.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/tarnwick_cpack_project.cmake")
file(CONFIGURE OUTPUT "${CPACK_PROJECT_CONFIG_FILE}" CONTENT
    "set(ENV{DEB_HOST_ARCH} \"@CPACK_DEBIAN_PACKAGE_ARCHITECTURE@\")\n" @ONLY)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
