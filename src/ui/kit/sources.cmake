# C++ of the interface kit (rules that are unit-tested) and its QML controls.
list(APPEND CORVELLE_QML_FILES)
