# Install rules: plug-in bundles, the app, the renderer, man pages, and a desktop entry with an icon.
#
# Everything goes under the install prefix, CMake's default /usr/local (`sudo cmake --install build`)
# or any other (`--prefix /usr`; the Debian package uses /usr): <prefix>/bin, <prefix>/lib/vst3,
# <prefix>/lib/lv2 and <prefix>/share. A prefix named .local, as `--prefix ~/.local`, installs for
# that user: the plug-in bundles then go beside it into ~/.vst3 and ~/.lv2, where hosts look for a
# user's plug-ins. DESTDIR stages any of these. `--strip` (and the package) strips every binary.

set(tarnwick_icon_size 256)
set(tarnwick_icon "${CMAKE_CURRENT_BINARY_DIR}/tarnwick.png")

# The icon is made from the logo at build time, so it follows the logo.
add_executable(tarnwick-make-icon "${PROJECT_SOURCE_DIR}/packaging/make_icon.cpp")
target_link_libraries(tarnwick-make-icon PRIVATE Tarnwick)
target_include_directories(tarnwick-make-icon PRIVATE $<TARGET_PROPERTY:Tarnwick,INCLUDE_DIRECTORIES>)
target_compile_definitions(tarnwick-make-icon PRIVATE $<TARGET_PROPERTY:Tarnwick,COMPILE_DEFINITIONS>)

add_custom_command(OUTPUT "${tarnwick_icon}"
    COMMAND tarnwick-make-icon "${PROJECT_SOURCE_DIR}/resources/tarnwickLogo.png" ${tarnwick_icon_size} "${tarnwick_icon}"
    DEPENDS tarnwick-make-icon "${PROJECT_SOURCE_DIR}/resources/tarnwickLogo.png"
    COMMENT "Making the application icon from the logo"
    VERBATIM)

# Man pages and the changelog, compressed without a time stamp as Debian wants them.
set(tarnwick_docs "")
foreach(doc tarnwick.1 tarnwick-live.1 tarnwick-render.1 changelog)
    set(compressed "${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz")
    add_custom_command(OUTPUT "${compressed}"
        COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" "${PROJECT_SOURCE_DIR}/packaging/${doc}" "${compressed}"
        DEPENDS "${PROJECT_SOURCE_DIR}/packaging/${doc}"
        VERBATIM)
    list(APPEND tarnwick_docs "${compressed}")
endforeach()
add_custom_target(tarnwick_install_files ALL DEPENDS "${tarnwick_icon}" ${tarnwick_docs})

# Chooses the layout when the install runs, so `cmake --install --prefix` is honoured.
install(CODE "
set(TARNWICK_CONFIGURED_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
get_filename_component(tarnwick_prefix_name \"\${CMAKE_INSTALL_PREFIX}\" NAME)
if(tarnwick_prefix_name STREQUAL \".local\")
    get_filename_component(CMAKE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" DIRECTORY)
    set(TARNWICK_VST3_DIR .vst3)
    set(TARNWICK_LV2_DIR .lv2)
    set(TARNWICK_BIN_DIR .local/bin)
    set(TARNWICK_SHARE_DIR .local/share)
    message(STATUS \"Installing Tarnwick for the user of \${CMAKE_INSTALL_PREFIX}\")
else()
    set(TARNWICK_VST3_DIR lib/vst3)
    set(TARNWICK_LV2_DIR lib/lv2)
    set(TARNWICK_BIN_DIR bin)
    set(TARNWICK_SHARE_DIR share)
    message(STATUS \"Installing Tarnwick into \${CMAKE_INSTALL_PREFIX}\")
endif()

# The desktop entries name the installed apps. Installs with other prefixes or stages may run at
# the same time (cpack, the tests), so each makes its entries in a folder of its own.
string(MD5 tarnwick_install_key \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
foreach(edition \"Tarnwick|tarnwick|Polyphonic octave pedal: adds a sub octave and an octave up to your playing|Tarnwick\"
                \"TarnwickLive|tarnwick-live|Polyphonic octave pedal for playing live: octaves within a few milliseconds|Tarnwick Live\")
    string(REPLACE \"|\" \";\" edition \"\${edition}\")
    list(GET edition 0 tarnwick_program)
    list(GET edition 1 tarnwick_entry)
    list(GET edition 2 TARNWICK_DESKTOP_COMMENT)
    list(GET edition 3 TARNWICK_DESKTOP_NAME)
    set(TARNWICK_DESKTOP_EXEC \"\\\"\${CMAKE_INSTALL_PREFIX}/\${TARNWICK_BIN_DIR}/\${tarnwick_program}\\\"\")
    set(tarnwick_desktop \"${CMAKE_CURRENT_BINARY_DIR}/desktop-\${tarnwick_install_key}/\${tarnwick_entry}.desktop\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/tarnwick.desktop.in\" \"\${tarnwick_desktop}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${TARNWICK_SHARE_DIR}/applications\" TYPE FILE FILES \"\${tarnwick_desktop}\")
endforeach()")

foreach(edition Tarnwick TarnwickLive)
    get_target_property(tarnwick_vst3_bundle ${edition}_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    get_target_property(tarnwick_lv2_bundle ${edition}_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
    install(DIRECTORY "${tarnwick_vst3_bundle}"
        DESTINATION "\${TARNWICK_VST3_DIR}" USE_SOURCE_PERMISSIONS)
    install(DIRECTORY "${tarnwick_lv2_bundle}"
        DESTINATION "\${TARNWICK_LV2_DIR}" USE_SOURCE_PERMISSIONS)
endforeach()
install(TARGETS Tarnwick_Standalone TarnwickLive_Standalone tarnwick-render
    RUNTIME DESTINATION "\${TARNWICK_BIN_DIR}")
install(FILES "${tarnwick_icon}"
    DESTINATION "\${TARNWICK_SHARE_DIR}/icons/hicolor/${tarnwick_icon_size}x${tarnwick_icon_size}/apps")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1.gz"
    DESTINATION "\${TARNWICK_SHARE_DIR}/man/man1" RENAME Tarnwick.1.gz)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tarnwick-live.1.gz"
    DESTINATION "\${TARNWICK_SHARE_DIR}/man/man1" RENAME TarnwickLive.1.gz)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tarnwick-render.1.gz"
    DESTINATION "\${TARNWICK_SHARE_DIR}/man/man1")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
    DESTINATION "\${TARNWICK_SHARE_DIR}/doc/tarnwick")

install(CODE "set(TARNWICK_STRIP \"${CMAKE_STRIP}\")")
install(SCRIPT "${PROJECT_SOURCE_DIR}/packaging/install_binaries.cmake")

# Later rules of other folders see the prefix they were configured with.
install(CODE "set(CMAKE_INSTALL_PREFIX \"\${TARNWICK_CONFIGURED_PREFIX}\")")
