# tarnwick_program_path(<target> <variable>): the path a test script starts <target> by.
# Natively that is the program itself; in a cross build with an emulator (qemu-aarch64, see
# aarch64-linux-gnu.cmake) it is a script beside the build that runs the program in it,
# so scripts that start programs themselves work unchanged.
function(tarnwick_program_path target variable)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        set(script "${CMAKE_BINARY_DIR}/emulated/${target}")
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emulator)
        file(GENERATE OUTPUT "${script}"
            CONTENT "#!/bin/sh\nexec \"${emulator}\" \"$<TARGET_FILE:${target}>\" \"$@\"\n"
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                             WORLD_READ WORLD_EXECUTE)
        set(${variable} "${script}" PARENT_SCOPE)
    else()
        set(${variable} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    endif()
endfunction()
