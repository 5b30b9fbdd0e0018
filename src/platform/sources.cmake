find_package(QCoro6 REQUIRED COMPONENTS DBus GLOBAL)
target_sources(corvelle PRIVATE
    platform/platform.h platform/platform.cpp
    platform/settingsstore.h platform/settingsstore.cpp
    platform/securestorage.h
    platform/clock.h platform/clock.cpp
    platform/wakeup.h platform/wakeup.cpp
    platform/windowactivation.h platform/windowactivation.cpp
    platform/fullscreenstacking.h platform/fullscreenstacking.cpp
    platform/clipboard.h platform/clipboard.cpp
    platform/keysynth.h platform/keysynth.cpp
    platform/accessibility.h
    platform/workspace.h platform/workspace.cpp
    platform/inputmonitor.h platform/inputmonitor.cpp
    platform/globalshortcuts.h
    platform/typingconsent.h
    platform/servicesentry.h
    platform/settingspanes.h
    platform/localservicehost.h
    platform/linux/qsettingsstore.h platform/linux/qsettingsstore.cpp
    platform/linux/keychainstorage.h platform/linux/keychainstorage.cpp
    platform/linux/systemdlocalservice.h platform/linux/systemdlocalservice.cpp
    platform/linux/systemclock.h platform/linux/systemclock.cpp
    platform/linux/x11support.h platform/linux/x11support.cpp
    platform/linux/x11panelwindow.h platform/linux/x11panelwindow.cpp
    platform/linux/qtclipboard.h platform/linux/qtclipboard.cpp
    platform/linux/clipboardkeeper.h platform/linux/clipboardkeeper.cpp
    platform/linux/transientselection.h platform/linux/transientselection.cpp
    platform/linux/selectionreader.h platform/linux/selectionreader.cpp
    platform/linux/xtestkeysynth.h platform/linux/xtestkeysynth.cpp
    platform/linux/atspiaccessibility.h platform/linux/atspiaccessibility.cpp
    platform/linux/embeddedtext.h platform/linux/embeddedtext.cpp
    platform/linux/x11workspace.h platform/linux/x11workspace.cpp
    platform/linux/xi2inputmonitor.h platform/linux/xi2inputmonitor.cpp
    platform/linux/xgrabshortcuts.h platform/linux/xgrabshortcuts.cpp
    platform/linux/dbusservicesentry.h platform/linux/dbusservicesentry.cpp
    platform/servicescaller.h platform/linux/dbusservicescaller.h platform/linux/dbusservicescaller.cpp
    platform/linux/desktopsettingspanes.h platform/linux/desktopsettingspanes.cpp
    platform/selectionevents.h
    platform/linux/atspiselectionevents.h platform/linux/atspiselectionevents.cpp
    platform/wayland/waylandworkspace.h platform/wayland/waylandworkspace.cpp
    platform/wayland/waylandkeysynth.h platform/wayland/waylandkeysynth.cpp
    platform/wayland/waylandconnection.h platform/wayland/waylandconnection.cpp
    platform/wayland/waylandclipboard.h platform/wayland/waylandclipboard.cpp
    platform/wayland/waylandvirtualkeyboard.h platform/wayland/waylandvirtualkeyboard.cpp
    platform/wayland/waylandtoplevels.h platform/wayland/waylandtoplevels.cpp
    platform/wayland/waylandprotocols.cpp)
# The protocols our own Wayland connection speaks, kept in the tree (Debian 12 packages neither
# wlr-protocols nor a wayland-protocols with ext-data-control): their client code is generated
# at build time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WaylandClient REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(XkbCommon REQUIRED IMPORTED_TARGET xkbcommon)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_SCANNER)
    find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()
set(corvelle_wayland_generated ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${corvelle_wayland_generated})
foreach(protocol ext-data-control-v1 wlr-data-control-unstable-v1 virtual-keyboard-unstable-v1
        wlr-foreign-toplevel-management-unstable-v1)
    set(xml ${CMAKE_CURRENT_SOURCE_DIR}/platform/wayland/protocols/${protocol}.xml)
    add_custom_command(OUTPUT ${corvelle_wayland_generated}/${protocol}-client-protocol.h
        COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${corvelle_wayland_generated}/${protocol}-client-protocol.h
        DEPENDS ${xml} VERBATIM)
    add_custom_command(OUTPUT ${corvelle_wayland_generated}/${protocol}-protocol.c
        COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${corvelle_wayland_generated}/${protocol}-protocol.c
        DEPENDS ${xml} VERBATIM)
    # Compiled as part of waylandprotocols.cpp: the project builds no C.
    target_sources(corvelle PRIVATE ${corvelle_wayland_generated}/${protocol}-client-protocol.h
        ${corvelle_wayland_generated}/${protocol}-protocol.c)
    set_source_files_properties(${corvelle_wayland_generated}/${protocol}-protocol.c PROPERTIES HEADER_FILE_ONLY ON)
endforeach()
target_include_directories(corvelle SYSTEM PRIVATE ${corvelle_wayland_generated})
target_link_libraries(corvelle PRIVATE PkgConfig::WaylandClient PkgConfig::XkbCommon)
target_link_libraries(corvelle PRIVATE Qt6::GuiPrivate)
target_link_libraries(corvelle PUBLIC Qt6Keychain::Qt6Keychain X11::X11 X11::Xtst X11::Xi X11::Xfixes X11::XRes X11::xcb QCoro6::DBus)
target_sources(corvelle PRIVATE
    platform/colorschemesource.h
    platform/linux/portalcolorscheme.h platform/linux/portalcolorscheme.cpp)
target_sources(corvelle PRIVATE
    platform/linux/portalglobalshortcuts.h platform/linux/portalglobalshortcuts.cpp
    platform/wayland/portalremotedesktop.h platform/wayland/portalremotedesktop.cpp)
target_sources(corvelle PRIVATE
    platform/permissions.h
    platform/linux/x11permissions.h platform/linux/x11permissions.cpp)
target_sources(corvelle PRIVATE
    platform/webauthenticator.h platform/webauthenticator.cpp
    platform/linux/xdgwebauthenticator.h platform/linux/xdgwebauthenticator.cpp)
target_sources(corvelle PRIVATE
    platform/systemevents.h
    platform/linux/logindsystemevents.h platform/linux/logindsystemevents.cpp
    platform/linux/linuxplatform.h platform/linux/linuxplatform.cpp)
# The recorder itself is in voice input's module (src/CMakeLists.txt), loaded on first use.
target_sources(corvelle PRIVATE
    platform/audiorecorder.h
    platform/linux/audiomodule.h
    platform/linux/moduleaudiorecorder.h platform/linux/moduleaudiorecorder.cpp)
target_sources(corvelle PRIVATE
    platform/trayhost.h
    platform/linux/dbustrayhost.h platform/linux/dbustrayhost.cpp)
