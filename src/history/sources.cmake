# The popover's history screen: its view model, list model and QML views.
target_sources(corvelle PRIVATE
    history/historyformat.h history/historyformat.cpp
    history/historylistmodel.h history/historylistmodel.cpp
    history/historyviewmodel.h history/historyviewmodel.cpp)
# The generated QML type registrations include these headers by their bare names.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_LIST_DIR})
list(APPEND CORVELLE_QML_FILES
    history/HistoryView.qml
    history/HistorySearchField.qml
    history/HistoryFilterControl.qml
    history/HistoryItemRow.qml
    history/HistoryDetailView.qml
    history/HistoryAlert.qml
    history/HistoryToast.qml
    history/HistoryIconButton.qml
    history/HistorySkillBadge.qml
    history/HistoryScrollBar.qml)
