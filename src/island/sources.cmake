# The island's value types, view helpers and QML views.
target_sources(corvelle PRIVATE
    island/islandtypes.h island/islandtypes.cpp
    island/islandviewsupport.h island/islandviewsupport.cpp)
list(APPEND CORVELLE_QML_FILES
    island/FloatingIslandView.qml
    island/CollapsedPillView.qml
    island/ExpandedContentView.qml
    island/CloseMuteMenu.qml
    island/IslandWandIcon.qml
    island/SelectorMenuLabel.qml
    island/IslandPillButton.qml
    island/IslandTextField.qml
    island/GenerationProgressView.qml
    island/SuccessStateView.qml
    island/ErrorStateView.qml
    island/InlineContextCategoriesView.qml
    island/ThemedCategoryChipView.qml
    island/ThemedCategoryInputView.qml
    island/ThemedOptionButton.qml
    island/BannerTooltipView.qml)

# The generated QML type registrations include these headers by their bare names.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/island)
# The island's view model, window controller, and the controller as the selection sees it.
target_sources(corvelle PRIVATE
    island/islandviewmodel.h
    island/floatingislandviewmodel.h island/floatingislandviewmodel.cpp
    island/islandpanel.h
    island/quickislandpanel.h island/quickislandpanel.cpp
    island/floatingislandwindowcontroller.h island/floatingislandwindowcontroller.cpp
    island/controllerislandpresenter.h island/controllerislandpresenter.cpp)
