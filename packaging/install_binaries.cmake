# Runs at install time, once the files are in place (see install.cmake).
#
# The bundles' shared objects are copied as plain files: they are made non-executable, as Debian
# wants shared objects, and `--strip` (and the package) strips them as dh_strip would. The
# programs also lose the sections that dh_strip removes.

set(tarnwick_stage "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GLOB_RECURSE tarnwick_plugin_objects
    "${tarnwick_stage}/${TARNWICK_VST3_DIR}/Tarnwick.vst3/*.so"
    "${tarnwick_stage}/${TARNWICK_LV2_DIR}/Tarnwick.lv2/*.so"
    "${tarnwick_stage}/${TARNWICK_VST3_DIR}/TarnwickLive.vst3/*.so"
    "${tarnwick_stage}/${TARNWICK_LV2_DIR}/TarnwickLive.lv2/*.so")
file(CHMOD ${tarnwick_plugin_objects} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

function(tarnwick_strip how path)
    execute_process(COMMAND "${TARNWICK_STRIP}" ${how} --remove-section=.comment --remove-section=.note "${path}"
        RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not strip ${path}: ${error}")
    endif()
endfunction()

if(CMAKE_INSTALL_DO_STRIP)
    foreach(object IN LISTS tarnwick_plugin_objects)
        tarnwick_strip(--strip-unneeded "${object}")
    endforeach()
    foreach(program Tarnwick TarnwickLive tarnwick-render)
        tarnwick_strip(--strip-all "${tarnwick_stage}/${TARNWICK_BIN_DIR}/${program}")
    endforeach()
endif()
