target_sources(corvelle PRIVATE
    platform/platform.h platform/platform.cpp
    platform/settingsstore.h platform/settingsstore.cpp
    platform/securestorage.h
    platform/clock.h platform/clock.cpp
    platform/colorschemesource.h
    platform/linux/qsettingsstore.h platform/linux/qsettingsstore.cpp
    platform/linux/keychainstorage.h platform/linux/keychainstorage.cpp
    platform/linux/systemclock.h platform/linux/systemclock.cpp
    platform/linux/portalcolorscheme.h platform/linux/portalcolorscheme.cpp)
target_link_libraries(corvelle PUBLIC Qt6Keychain::Qt6Keychain X11::X11 X11::Xtst X11::Xi)
target_sources(corvelle PRIVATE
    platform/permissions.h
    platform/linux/x11permissions.h platform/linux/x11permissions.cpp)
target_sources(corvelle PRIVATE
    platform/webauthenticator.h platform/webauthenticator.cpp
    platform/linux/xdgwebauthenticator.h platform/linux/xdgwebauthenticator.cpp)
