# The popover's history screen.
list(APPEND CORVELLE_QML_FILES
    history/HistoryView.qml)
