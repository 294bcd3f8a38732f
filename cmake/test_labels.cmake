# Every test carries one CTest label, which says what it needs and so when it runs:
#   unit     GoogleTest programs and other fast tests: no display, no server, no nested build
#   app      the standalone app under Xvfb
#   hosts    the bundles in a host program, their editors
#   jack     a JACK server
#   render   the renderer's tests
#   package  the Debian package and installs
#   scripts  the set-up scripts
#   nested   tests that build the project again (see nested_build.cmake)
#   bench    benchmark smoke runs
# A test takes its folder's label below unless it sets LABELS itself after add_test(). GoogleTest
# programs get theirs through tarnwick_add_gtest() (tests/CMakeLists.txt), or PROPERTIES LABELS in a
# gtest_discover_tests() of their own. scripts/tests/labels_test.py checks that every test has one.
set(TARNWICK_TEST_LABEL_NAMES unit app hosts jack render package scripts nested bench)

# Folder of the project = label; a folder not listed takes its nearest listed parent's label.
set(TARNWICK_FOLDER_LABELS
    tests=unit
    tests/app=app
    tests/hosts=hosts
    tests/jack=jack
    tests/fuzz=nested
    tests/sanitizers=nested
    tests/arm64=nested
    tests/windows=nested
    render/tests=render
    packaging/tests=package
    packaging/windows=package
    scripts/tests=scripts
    bench=bench)

# tarnwick_folder_label(<folder> <variable>): the label of the tests defined in <folder>.
function(tarnwick_folder_label folder variable)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${folder}")
    set(label "")
    while(NOT label)
        foreach(pair IN LISTS TARNWICK_FOLDER_LABELS)
            string(REPLACE "=" ";" pair "${pair}")
            list(GET pair 0 listed)
            if(listed STREQUAL relative)
                list(GET pair 1 label)
            endif()
        endforeach()
        if(NOT label)
            if(relative STREQUAL "" OR relative STREQUAL ".")
                message(FATAL_ERROR "${folder} has tests but no label: add it to TARNWICK_FOLDER_LABELS in cmake/test_labels.cmake")
            endif()
            get_filename_component(relative "${relative}" DIRECTORY)
        endif()
    endwhile()
    set(${variable} "${label}" PARENT_SCOPE)
endfunction()

# Every add_test() of the project gives its test the folder's label; a set_tests_properties()
# with LABELS after it replaces that. (CMake 3.25 cannot reach the tests of another folder, so
# the label is set where the test is made.)
function(add_test)
    _add_test(${ARGV})
    if(ARGV0 STREQUAL "NAME")
        set(test "${ARGV1}")
    else()
        set(test "${ARGV0}")
    endif()
    tarnwick_folder_label("${CMAKE_CURRENT_SOURCE_DIR}" label)
    set_tests_properties("${test}" PROPERTIES LABELS ${label})
endfunction()
