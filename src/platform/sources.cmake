find_package(QCoro6 REQUIRED COMPONENTS DBus GLOBAL)
target_sources(corvelle PRIVATE
    platform/platform.h platform/platform.cpp
    platform/settingsstore.h platform/settingsstore.cpp
    platform/securestorage.h
    platform/clock.h platform/clock.cpp
    platform/windowactivation.h platform/windowactivation.cpp
    platform/fullscreenstacking.h platform/fullscreenstacking.cpp
    platform/clipboard.h platform/clipboard.cpp
    platform/keysynth.h platform/keysynth.cpp
    platform/accessibility.h
    platform/workspace.h platform/workspace.cpp
    platform/inputmonitor.h platform/inputmonitor.cpp
    platform/globalshortcuts.h
    platform/servicesentry.h
    platform/settingspanes.h
    platform/linux/qsettingsstore.h platform/linux/qsettingsstore.cpp
    platform/linux/keychainstorage.h platform/linux/keychainstorage.cpp
    platform/linux/systemclock.h platform/linux/systemclock.cpp
    platform/linux/x11support.h platform/linux/x11support.cpp
    platform/linux/x11panelwindow.h platform/linux/x11panelwindow.cpp
    platform/linux/qtclipboard.h platform/linux/qtclipboard.cpp
    platform/linux/transientselection.h platform/linux/transientselection.cpp
    platform/linux/selectionreader.h platform/linux/selectionreader.cpp
    platform/linux/xtestkeysynth.h platform/linux/xtestkeysynth.cpp
    platform/linux/atspiaccessibility.h platform/linux/atspiaccessibility.cpp
    platform/linux/x11workspace.h platform/linux/x11workspace.cpp
    platform/linux/xi2inputmonitor.h platform/linux/xi2inputmonitor.cpp
    platform/linux/xgrabshortcuts.h platform/linux/xgrabshortcuts.cpp
    platform/linux/dbusservicesentry.h platform/linux/dbusservicesentry.cpp
    platform/linux/desktopsettingspanes.h platform/linux/desktopsettingspanes.cpp
    platform/selectionevents.h
    platform/linux/atspiselectionevents.h platform/linux/atspiselectionevents.cpp
    platform/wayland/waylandworkspace.h platform/wayland/waylandworkspace.cpp
    platform/wayland/waylandkeysynth.h platform/wayland/waylandkeysynth.cpp)
target_link_libraries(corvelle PRIVATE Qt6::GuiPrivate)
target_link_libraries(corvelle PUBLIC Qt6Keychain::Qt6Keychain X11::X11 X11::Xtst X11::Xi X11::Xfixes QCoro6::DBus)
target_sources(corvelle PRIVATE
    platform/colorschemesource.h
    platform/linux/portalcolorscheme.h platform/linux/portalcolorscheme.cpp)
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
