# The island's value types, view helpers and QML views.
target_sources(corvelle PRIVATE
    island/islandtypes.h island/islandtypes.cpp)

# The generated QML type registrations include these headers by their bare names.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/island)
