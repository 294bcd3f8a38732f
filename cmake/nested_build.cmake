# Nested builds: the project built again in a folder of this build (with other compilers, flags or
# a cross toolchain) and tested there, as one test labelled `nested`.
#
# tarnwick_add_nested_build(<name> TEST <test> SCRIPT <script> [TIMEOUT <seconds>] [ARGS <arg>...])
#
# <script> is run as `sh <script> build <project folder> <build folder>` to configure (once) and
# build what its tests need, and as `sh <script> test <project folder> <build folder> <arg>...` to
# run them; its test step builds first too (a no-op when the build is up to date), so the test
# also runs on its own. The build folder is <this build>/<name>.
#
# Each build step is the target nested_build_<name>; the target nested_builds makes them all, one
# after the other, each with the whole machine (scripts/test.sh makes it after the main build and
# before any test starts). The test runs with no other test beside it (RUN_SERIAL): its build, if it
# had to make one, and its emulated or instrumented runs would otherwise take the CPU from the app,
# host and JACK tests, whose deadlines are set for a loaded machine but not for one running builds.
if(NOT TARGET nested_builds)
    add_custom_target(nested_builds)
endif()

function(tarnwick_add_nested_build name)
    cmake_parse_arguments(NESTED "" "TEST;SCRIPT;TIMEOUT" "ARGS" ${ARGN})
    if(NOT NESTED_TEST OR NOT NESTED_SCRIPT)
        message(FATAL_ERROR "tarnwick_add_nested_build(${name}) needs TEST and SCRIPT")
    endif()
    if(NOT NESTED_TIMEOUT)
        set(NESTED_TIMEOUT 3000)
    endif()
    set(folder "${CMAKE_BINARY_DIR}/${name}")

    # `cmake -E time` prints what the build took.
    add_custom_target(nested_build_${name}
        COMMAND "${CMAKE_COMMAND}" -E time sh "${NESTED_SCRIPT}" build "${PROJECT_SOURCE_DIR}" "${folder}"
        COMMENT "Nested build ${name} in ${folder}"
        USES_TERMINAL
        VERBATIM)
    add_dependencies(nested_builds nested_build_${name})

    add_test(NAME ${NESTED_TEST}
        COMMAND sh "${NESTED_SCRIPT}" test "${PROJECT_SOURCE_DIR}" "${folder}" ${NESTED_ARGS})
    set_tests_properties(${NESTED_TEST} PROPERTIES
        LABELS nested
        RUN_SERIAL TRUE
        TIMEOUT ${NESTED_TIMEOUT})
endfunction()
