# Install rules: plug-in bundles, the app, the renderer, and a desktop entry with an icon.
#
# With the default install prefix (/usr/local), `cmake --install` installs for the user who
# runs it: ~/.vst3, ~/.lv2, ~/.local/bin and ~/.local/share. With any other prefix (at
# configure time or `cmake --install --prefix`) it installs into <prefix>/lib/vst3,
# <prefix>/lib/lv2, <prefix>/bin and <prefix>/share. DESTDIR stages either layout.
# -DTARNWICK_INSTALL_PER_USER=OFF makes /usr/local a system prefix like any other.

option(TARNWICK_INSTALL_PER_USER "With the prefix /usr/local, install into the home folder of the user who installs" ON)
# The prefix that means "per user" ("-" matches no prefix).
if(TARNWICK_INSTALL_PER_USER)
    set(tarnwick_per_user_prefix "/usr/local")
else()
    set(tarnwick_per_user_prefix "-")
endif()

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
add_custom_target(tarnwick_icon ALL DEPENDS "${tarnwick_icon}")

set(tarnwick_desktop "${CMAKE_CURRENT_BINARY_DIR}/tarnwick.desktop")

# Chooses the layout when the install runs, so `cmake --install --prefix` is honoured.
install(CODE "
set(TARNWICK_CONFIGURED_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
if(CMAKE_INSTALL_PREFIX STREQUAL \"${tarnwick_per_user_prefix}\")
    if(\"\$ENV{HOME}\" STREQUAL \"\")
        message(FATAL_ERROR \"HOME is not set: set it, or give a prefix (cmake --install <build> --prefix /usr)\")
    endif()
    set(CMAKE_INSTALL_PREFIX \"\$ENV{HOME}\")
    set(TARNWICK_VST3_DIR .vst3)
    set(TARNWICK_LV2_DIR .lv2)
    set(TARNWICK_BIN_DIR .local/bin)
    set(TARNWICK_SHARE_DIR .local/share)
    message(STATUS \"Installing Tarnwick for this user, into \$ENV{HOME}\")
else()
    set(TARNWICK_VST3_DIR lib/vst3)
    set(TARNWICK_LV2_DIR lib/lv2)
    set(TARNWICK_BIN_DIR bin)
    set(TARNWICK_SHARE_DIR share)
    message(STATUS \"Installing Tarnwick into \${CMAKE_INSTALL_PREFIX}\")
endif()
set(TARNWICK_DESKTOP_EXEC \"\\\"\${CMAKE_INSTALL_PREFIX}/\${TARNWICK_BIN_DIR}/Tarnwick\\\"\")
configure_file(\"${PROJECT_SOURCE_DIR}/packaging/tarnwick.desktop.in\" \"${tarnwick_desktop}\" @ONLY)
")

get_target_property(tarnwick_vst3_bundle Tarnwick_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(tarnwick_lv2_bundle Tarnwick_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
install(DIRECTORY "${tarnwick_vst3_bundle}"
    DESTINATION "\${TARNWICK_VST3_DIR}" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${tarnwick_lv2_bundle}"
    DESTINATION "\${TARNWICK_LV2_DIR}" USE_SOURCE_PERMISSIONS)
install(TARGETS Tarnwick_Standalone tarnwick-render
    RUNTIME DESTINATION "\${TARNWICK_BIN_DIR}")
install(FILES "${tarnwick_desktop}"
    DESTINATION "\${TARNWICK_SHARE_DIR}/applications")
install(FILES "${tarnwick_icon}"
    DESTINATION "\${TARNWICK_SHARE_DIR}/icons/hicolor/${tarnwick_icon_size}x${tarnwick_icon_size}/apps")

# Later rules of other folders see the prefix they were configured with.
install(CODE "set(CMAKE_INSTALL_PREFIX \"\${TARNWICK_CONFIGURED_PREFIX}\")")
