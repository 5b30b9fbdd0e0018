# C++ sources (target_sources(corvelle PRIVATE ...)) and QML files (list(APPEND CORVELLE_QML_FILES ...)) of src/selection/, paths relative to src/.
target_sources(corvelle PRIVATE
    selection/overlaywindowcontroller.h selection/overlaywindowcontroller.cpp)
list(APPEND CORVELLE_QML_FILES selection/OverlayView.qml)
target_sources(corvelle PRIVATE
    selection/textsource.h selection/textaccess.h selection/textaccess.cpp
    selection/statustoast.h selection/statustoast.cpp
    selection/accessibilitymanager.h selection/accessibilitymanager.cpp
    selection/selectiontextaccess.h selection/selectiontextaccess.cpp
    selection/menuimprover.h selection/menuimprover.cpp)
target_sources(corvelle PRIVATE
    selection/serviceprovider.h selection/serviceprovider.cpp)
target_sources(corvelle PRIVATE
    selection/islandpresenter.h
    selection/clipboardmonitor.h selection/clipboardmonitor.cpp
    selection/syntheticcopy.h selection/syntheticcopy.cpp
    selection/alertpresenter.h selection/alertpresenter.cpp
    selection/hotkeymanager.h selection/hotkeymanager.cpp)
