# C++ sources (target_sources(corvelle PRIVATE ...)) and QML files (list(APPEND CORVELLE_QML_FILES ...)) of src/island/, paths relative to src/.
