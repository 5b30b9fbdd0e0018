# C++ sources (target_sources(corvelle PRIVATE ...)) and QML files (list(APPEND CORVELLE_QML_FILES ...)) of src/app/, paths relative to src/.
