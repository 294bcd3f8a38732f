# The Windows build (cmake/x86_64-w64-mingw32.cmake): what differs from Linux, included by the
# top-level CMakeLists.txt in place of the Linux lines.
#  - The libraries are the static ones of scripts/windows-deps.sh (and Debian's MinGW zlib),
#    so the binaries import Windows' own DLLs only. PkgConfig::FLAC stands for all of them.
#  - Formats: Standalone and VST3 (no LV2 host on Windows needs ours).
#  - The app's platform parts are in source/app/windows, the plug-ins' in source/plugin/windows;
#    the audio devices are Windows' (WASAPI and DirectSound).
#  - The bin loops' vector maths are our own (no SLEEF for Windows).

if(NOT EXISTS "${TARNWICK_WINDOWS_DEPS}/stamp")
    message(FATAL_ERROR "No Windows libraries in ${TARNWICK_WINDOWS_DEPS}: run "
        "scripts/windows-deps.sh <folder> and pass -DTARNWICK_WINDOWS_DEPS=<folder>/prefix")
endif()

include_directories(SYSTEM "${TARNWICK_WINDOWS_DEPS}/include")

function(_tarnwick_windows_archive var name)
    set(path "${TARNWICK_WINDOWS_DEPS}/lib/${name}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${path} is missing: run scripts/windows-deps.sh again")
    endif()
    set(${var} "${path}" PARENT_SCOPE)
endfunction()

_tarnwick_windows_archive(_flac libFLAC.a)
_tarnwick_windows_archive(_png libpng16.a)
_tarnwick_windows_archive(_jpeg libjpeg.a)
_tarnwick_windows_archive(_zlib libz.a)

# FLAC for JUCE's FLAC format, and the image and zip libraries Debian's JUCE is built against
# (its own copies are not shipped); each named by its archive, in link order. FLAC is built
# with stack protection, whose checks are in GCC's libssp (linked statically).
add_library(PkgConfig::FLAC INTERFACE IMPORTED)
set_target_properties(PkgConfig::FLAC PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "FLAC__NO_DLL"
    INTERFACE_LINK_LIBRARIES "${_flac};${_png};${_jpeg};${_zlib};ssp")

set(TARNWICK_FORMATS Standalone VST3)
set(TARNWICK_PLUGIN_DISPLAY source/plugin/windows/PluginDisplay.cpp)
set(TARNWICK_APP_PLATFORM_FOLDER source/app/windows)
set(TARNWICK_APP_PLATFORM_SOURCES source/app/windows/QuitSignals.cpp source/app/windows/FileIo.cpp)
set(TARNWICK_AUDIO_BACKENDS JUCE_JACK=0 JUCE_ALSA=0 JUCE_WASAPI=1 JUCE_DIRECTSOUND=1 JUCE_ASIO=0)

function(tarnwick_windows_bin_kernels target)
    target_compile_definitions(${target} PRIVATE TARNWICK_OWN_VECTOR_MATHS=1)

    # fmaf correctly rounded in every program that links the engines: the C runtime's is not
    # (source/engines/windows/FmaGuard.cpp).
    target_sources(${target} PRIVATE source/engines/windows/FmaGuard.cpp)
    # (Named undefined from the start, so that it is taken from this archive wherever it comes.)
    target_link_options(${target} INTERFACE "LINKER:--wrap=fmaf" "LINKER:--undefined=__wrap_fmaf")
endfunction()

function(tarnwick_windows_edition target)
    # A damaged VST3 session never takes the host down (source/plugin/Vst3StateGuard.cpp), as on
    # Linux. size_t is unsigned long long on 64-bit Windows, so MemoryBlock::setSize (size_t, bool)
    # is ...setSizeEyb there, not ...setSizeEmb: the guard's two functions of that name are renamed
    # for this build, and the linker wraps that symbol.
    target_sources(${target}_VST3 PRIVATE source/plugin/Vst3StateGuard.cpp)
    set_source_files_properties(source/plugin/Vst3StateGuard.cpp TARGET_DIRECTORY ${target}_VST3 PROPERTIES
        COMPILE_DEFINITIONS "__wrap__ZN4juce11MemoryBlock7setSizeEmb=__wrap__ZN4juce11MemoryBlock7setSizeEyb;__real__ZN4juce11MemoryBlock7setSizeEmb=__real__ZN4juce11MemoryBlock7setSizeEyb")
    target_link_options(${target}_VST3 PRIVATE
        "LINKER:--wrap=_ZN4juce11MemoryBlock7setSizeEyb"
        "LINKER:--wrap=_ZNK4juce18MemoryOutputStream7getDataEv"
        "LINKER:--wrap=_ZN4juce6StringC1ENS_16CharPointer_UTF8ES1_")
endfunction()

# Cases left out under Wine. A right click on a learn button opens its menu where there is a
# display, which the Linux run has not (DISPLAY names no server) and Windows always has: the
# four menus take Wine about 40 s to open and close, and the cases after them in the program
# then miss their 5 s deadlines. What the case checks (no learn armed, the menus' items) is
# the same code on every platform.
set(TARNWICK_WINDOWS_GTEST_ARGS_editor_controls_test
    "--gtest_filter=-ControlsFixture.RightClickOffersToForgetALearnedControllerAndNeverArms")

# GoogleTest for the unit tests, from the sources of Debian's libgtest-dev, as GTest::gtest.
function(tarnwick_windows_gtest)
    if(TARGET GTest::gtest)
        return()
    endif()
    if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
        message(FATAL_ERROR "/usr/src/googletest is missing: install libgtest-dev")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
    endif()
endfunction()
